// Every text the desktop program shows or writes: captions, labels, prompts, message
// boxes and the lines of the error log, in one place.
#pragma once

namespace gui_text {

inline constexpr const char *kWindowTitle = "ORU";
// Message boxes take their caption from here and the window its title from kWindowTitle. The two
// hold the same word but are separate, so either can change alone.
inline constexpr const char *kCaption = "ORU";

// Controls.
inline constexpr const char *kKeysLabel = "Keys:";
inline constexpr const char *kSearch = "Search";
inline constexpr const char *kMatchAny = "Match any key";
inline constexpr const char *kTimeline = "Timeline";
inline constexpr const char *kTags = "Tags";
inline constexpr const char *kValueLabel = "Value:";
inline constexpr const char *kAdd = "Add";
inline constexpr const char *kEncrypt = "Encrypt";
inline constexpr const char *kStoreButton = "Store...";
// Filled printf-style with one string. Texts with %s, %d or %ld need arguments of exactly that
// type and order, because a wrong type there is undefined behaviour rather than a visible error.
inline constexpr const char *kStatus = "store: %s";
// Both fields are strings, so a numeric count such as Item::count must be turned into text first.
// The tag "work" with the count "12" gives "work  (12)", with the same two spaces that
// Item::text() describes.
inline constexpr const char *kTagItem = "%s  (%s)";  // tag, count

// The Qt window's labels and buttons with their access keys (Alt and the underlined letter).
inline constexpr const char *kAccKeys = "&Keys:";
// In the kAcc texts the letter after & becomes the Alt key, and a literal ampersand would have to
// be written &&. Each letter here is used once, and the pane texts further down (R, L, C, D, I)
// avoid them too. If two visible controls shared a letter, Qt would treat the shortcut as
// ambiguous and Alt would no longer go straight to one of them.
inline constexpr const char *kAccSearch = "&Search";
inline constexpr const char *kAccMatchAny = "&Match any key";
// S already belongs to kAccSearch, so this second Search caption takes H. In the same way kAccTags
// takes G because T belongs to Timeline, and kAccSync takes Y.
inline constexpr const char *kAccSearchView = "Searc&h";
inline constexpr const char *kAccTimeline = "&Timeline";
inline constexpr const char *kAccTags = "Ta&gs";
inline constexpr const char *kAccFind = "&Find:";
inline constexpr const char *kAccSync = "S&ync...";
inline constexpr const char *kAccAddKeys = "K&eys:";
inline constexpr const char *kAccValue = "&Value:";
inline constexpr const char *kAccAdd = "&Add";
inline constexpr const char *kAccEncrypt = "E&ncrypt";
inline constexpr const char *kAccStore = "St&ore...";
inline constexpr const char *kAccTagBar = "&By tag:";
// Several selected tags narrow the result: with two selected, a record must carry both. This is
// the opposite of kMatchAny, where one matching key is enough.
inline constexpr const char *kTagBarTip =
    "Records under the selected tag; Ctrl or Shift selects several (records under all of them).";
inline constexpr const char *kPassphraseHint = "passphrase";

// The Qt window's table and status.
inline constexpr const char *kFindLabel = "Find:";
inline constexpr const char *kFindHint = "text in values";
inline constexpr const char *kColId = "Id";
inline constexpr const char *kColDate = "Date";
inline constexpr const char *kColKeys = "Keys";
inline constexpr const char *kColValue = "Value";
inline constexpr const char *kColTag = "Tag";
inline constexpr const char *kColCount = "Records";
// Words for display only. Item::value keeps the stored text, so code must decide from that and not
// from this word, which a plain value could equal.
inline constexpr const char *kShownEncrypted = "encrypted";
inline constexpr const char *kTipSecret =
    "An encrypted value: Reveal or Copy it with its passphrase.";
inline constexpr const char *kTipEncryptedDoc =
    "An encrypted document: save a decrypted copy with its passphrase.";
inline constexpr const char *kTipDoc = "A document: Enter opens it; the menu also saves it.";
inline constexpr const char *kTipLink = "A link: Enter or a double-click opens it.";
// %1 is Qt's placeholder, filled by QString::arg() and left untouched by printf. A text with %1
// therefore can't be handed to a printf-style caller, nor one with %s to arg().
inline constexpr const char *kInfoRecords = "%1 records";
// A count of one needs its own text, since kInfoRecords would give "1 records". It has no
// placeholder, so it must be used without arg().
inline constexpr const char *kInfoOneRecord = "1 record";
inline constexpr const char *kInfoTags = "%1 tags";
// %1 stands twice on purpose: one arg() call replaces every occurrence of the lowest-numbered
// marker, so the limit is passed once. A second arg() call would find nothing to fill.
inline constexpr const char *kInfoCapped = "the newest %1 records (the timeline shows at most %1)";

// Context menu.
inline constexpr const char *kMenuReveal = "Reveal";
inline constexpr const char *kMenuEditKeys = "Edit keys";
inline constexpr const char *kMenuDelete = "Delete";

// Prefixes that decide what an item offers.
inline constexpr const char *kSecretPrefix = "oruc:";
inline constexpr const char *kHttp = "http://";
inline constexpr const char *kHttps = "https://";
inline constexpr const char *kStoreFile = "store";

// Input boxes.
inline constexpr const char *kEditKeysCaption = "Edit keys";
// The answer is one line of keys separated by spaces, so "car -old" adds car and removes old.
// DeskUi::input limits it to 1023 bytes.
inline constexpr const char *kEditKeysPrompt = "Keys to change (a KEY adds it, -KEY removes it):";
inline constexpr const char *kRevealCaption = "Reveal";
inline constexpr const char *kRevealPrompt = "Passphrase:";
inline constexpr const char *kOk = "OK";
inline constexpr const char *kCancel = "Cancel";
inline constexpr const char *kCopy = "Copy";
inline constexpr const char *kHide = "Hide";

// Folder chooser.
inline constexpr const char *kChooseFolder =
    "Choose the ORU index folder (any folder; a new one is created if empty)";

// Message boxes.
inline constexpr const char *kMsgNoIndex = "Could not open the ORU index.";
// The text names the checkbox by its caption, so it must change together with kEncrypt.
inline constexpr const char *kMsgNeedPassphrase =
    "Enter a passphrase to encrypt, or uncheck Encrypt to save the value in plain text.";
// The log path is filled in with the real path of the error log.
inline constexpr const char *kMsgSaveFailed =
    "Could not save the entry. The index may be read-only or in use; details are in %s.";
// This is a question, so DeskUi::message needs yes_no set for the user to be able to refuse. The
// same holds for the other texts here that ask, such as kMsgDelete and kMsgSyncEmptied.
inline constexpr const char *kMsgCreateHere =
    "No ORU index in that folder. Create a new one there?";
inline constexpr const char *kMsgOpenFailed = "Could not open that index.";
inline constexpr const char *kMsgDelete = "Delete this record?";
// Reveal is offered only on secret texts (an encrypted document is saved decrypted instead),
// so a failure means the passphrase is wrong or the text was changed.
inline constexpr const char *kMsgDecryptFailed =
    "Could not decrypt (wrong passphrase, or the value was altered).";
inline constexpr const char *kDecryptedCaption = "Decrypted (close to hide)";

// What the engine said, added to a failure's message and log entry.
inline constexpr const char *kReasonIntro = "The index said: ";
// Entry and reason both go in as arguments, never as the format itself: a percent sign inside a
// key, path or link would otherwise be read as a placeholder. With kLogTimelineFailed the line
// begins "timeline failed: ".
inline constexpr const char *kLogReason = "%s: %s";  // the entry, the engine's reason

// Adding a record.
inline constexpr const char *kMsgKeysOnlySpaces =
    "The keys are only spaces. Type at least one key, or leave Keys empty to store the value "
    "without keys.";
inline constexpr const char *kLogKeysOnlySpaces = "add: keys are only spaces";
// Takes one int, the number of lines. Only a plain value can go this way; an encrypted one gets
// kMsgSecretMultiLine instead.
inline constexpr const char *kMsgMultiLine =
    "The value has %d lines. Store it as a document? The list then shows the document's "
    "name; open it or save it from there.";
inline constexpr const char *kMsgSecretMultiLine =
    "An encrypted value must be one line. Remove the line breaks, or uncheck Encrypt to store "
    "it as a document.";

inline constexpr const char *kConfirmCaption = "Encrypt";
// Needed only by a window whose confirm_new_passphrase() returns true; the default in DeskUi is
// false, and then the passphrase is asked for once.
inline constexpr const char *kConfirmPrompt = "Type the passphrase again:";
inline constexpr const char *kMsgPassphrasesDiffer =
    "The two passphrases differ. Nothing was stored; type the passphrase again.";
inline constexpr const char *kToldAdded = "Stored record %ld.";
// Takes the record's id first, then a string. Undelete remembers only the last record deleted in
// this session, so the promise about Ctrl+Z ends with the next delete.
inline constexpr const char *kToldDeleted = "Deleted record %ld (%s). Ctrl+Z brings it back.";
inline constexpr const char *kToldUndeleted = "Record %ld is back.";
inline constexpr const char *kToldKeys = "Changed the keys of record %ld.";

// Sync through a shared folder.
inline constexpr const char *kSyncButton = "Sync...";
inline constexpr const char *kSyncFolderTitle = "Sync with folder (a folder your devices share)";
// Not a shown text but the name under which DeskUi::setting and set_setting keep the folder.
// Renaming it makes a window forget the folder it remembered.
inline constexpr const char *kSyncSetting = "sync/folder";
inline constexpr const char *kBusySync = "Syncing...";
inline constexpr const char *kMsgSyncDone = "Synced with %s.";
inline constexpr const char *kMsgSyncFailed = "Could not sync with %s.";
inline constexpr const char *kMsgSyncEmptied =
    "The folder held other devices' bundles before and holds none now (was it emptied, or is "
    "it another folder?). Sync with it anyway?";
inline constexpr const char *kLogSyncFailed = "sync folder failed (folder='%s', result=%d)";
// Ends in a line break so that the engine's report starts on a line of its own.
inline constexpr const char *kReportIntro = "What changed:\n";
inline constexpr const char *kMsgSyncNeedsKey =
    "The folder is sealed and this device has not joined its seal, so nothing was synced.";

// A sealed folder: what devices leave there is encrypted under the folder's passphrase.
inline constexpr const char *kSealCaption = "Sealed folder";
// No is not a cancel here: it goes on and leaves the records in the folder in plain form. A caller
// must not treat a false answer as giving up.
inline constexpr const char *kMsgSealAsk =
    "Seal this folder? What this device leaves there is then encrypted under a passphrase "
    "that each of your devices types once, so whoever runs the folder learns nothing.\n\n"
    "No writes the records there in plain form.";
inline constexpr const char *kSealNewPrompt =
    "A passphrase for the folder (each device types it once; it cannot be recovered):";
// A new seal has nothing to check the passphrase against, and the passphrase cannot be recovered,
// so a typing slip must be caught by asking twice. Joining can be checked against the existing
// seal, which is what kMsgSealWrong reports.
inline constexpr const char *kSealAgainPrompt = "Type the folder's passphrase again:";
inline constexpr const char *kSealJoinPrompt =
    "This folder is sealed. Type its passphrase (once on this device):";
inline constexpr const char *kMsgSealWrong =
    "That passphrase does not open the folder's seal. Nothing was synced.";
inline constexpr const char *kMsgSealEmpty =
    "An empty passphrase protects nothing. The folder was not sealed.";
inline constexpr const char *kMsgSealDiffer =
    "The two passphrases differ. The folder was not sealed.";
inline constexpr const char *kMsgSealDamaged =
    "The folder's seal file is damaged. Sync once on a device that joined the seal: it puts "
    "the file back.";
inline constexpr const char *kMsgSealFailed = "Could not seal the folder.";
// Quotes the menu entry kMenuSyncFolder without its &, so the two must be changed together.
inline constexpr const char *kMsgSealMade =
    "The folder is sealed. On each other device choose Sync with folder... and type the same "
    "passphrase once.";
inline constexpr const char *kBusySeal = "Deriving the folder key...";
inline constexpr const char *kLogSealFailed = "seal folder failed (folder='%s', result=%d)";

// The mass-delete brake, asked in the window.
inline constexpr const char *kMsgMassDelete =
    "This sync would delete %ld of the %ld records here, so it deleted none of them yet; "
    "everything else was applied.\n\nDelete them? (No keeps them. If the other device lost "
    "its records by mistake, sync it from here first.)";
inline constexpr const char *kMsgMassKept = "The %ld deletes were not applied.";

// The record pane.
inline constexpr const char *kPaneNone = "No record selected.";
inline constexpr const char *kPaneTitle = "Record %1";
inline constexpr const char *kPaneStored = "stored %1";
inline constexpr const char *kPaneKeys = "Keys of the &record:";
inline constexpr const char *kPaneNewKey = "a key to add";
inline constexpr const char *kPaneAddKey = "Add key";
inline constexpr const char *kPaneRemoveKey = "Remove key";
inline constexpr const char *kPaneValue = "Va&lue:";
inline constexpr const char *kPaneSaveValue = "Save";
inline constexpr const char *kPaneChangeSecret = "&Change...";
inline constexpr const char *kPaneValues = "Further values and &documents:";
inline constexpr const char *kPaneNewValue = "a further value";
inline constexpr const char *kPaneAddValue = "Add value";
inline constexpr const char *kPaneHistory = "H&istory:";
inline constexpr const char *kEvStored = "stored";
// Used when a "stored" event has a detail; with an empty one kEvStored fits, as it has no
// placeholder. A secret must be replaced by other words before it is filled in, because event_text
// promises never to show its text form.
inline constexpr const char *kEvStoredAs = "stored: %s";
inline constexpr const char *kEvValue = "value changed to: %s";
inline constexpr const char *kEvKeyAdded = "key added: %s";
inline constexpr const char *kEvKeyRemoved = "key removed: %s";
inline constexpr const char *kEvDeleted = "deleted";
inline constexpr const char *kEvBack = "brought back";
// Item::keys separates keys by spaces and the edit box reads a leading "-" as a removal. "old car"
// would thus count as two keys, and "-car" would remove car instead of adding it.
inline constexpr const char *kMsgKeyHasSpace =
    "A key is one word: no spaces, and no \"-\" in front. Add one key at a time.";
inline constexpr const char *kMsgKeyFailed = "Could not change the keys of record %ld.";
inline constexpr const char *kMsgValueFailed = "Could not change the value of record %ld.";
inline constexpr const char *kMsgValueTaken = "Another record holds that value already.";
// The engine's results hold one record per line, so a value with a line break would not fit that
// form.
inline constexpr const char *kMsgValueOneLine =
    "A value here must be one line. Remove the line breaks, or add the text as a new record "
    "to store it as a document.";
// Asked after the old secret's passphrase, which also encrypts the new one. The new value is then
// typed twice, and when the two differ the stored value stays as it was.
inline constexpr const char *kNewSecretPrompt =
    "The new value (encrypted with the same passphrase):";
inline constexpr const char *kNewSecretAgain = "Type the new value again:";
inline constexpr const char *kMsgSecretsDiffer = "The two values differ. Nothing was changed.";
inline constexpr const char *kChangeSecretCaption = "Change the encrypted value";
inline constexpr const char *kToldValue = "Changed the value of record %ld.";
inline constexpr const char *kToldValueAdded = "Added a value to record %ld.";
inline constexpr const char *kLogValueFailed = "set value failed (id=%ld)";
inline constexpr const char *kLogAddValueFailed = "add value failed (id=%ld)";

// Sync with another device on the local network (the Qt window).
inline constexpr const char *kSyncTip = "Sync with a shared folder or with another device";
inline constexpr const char *kMenuSyncFolder = "Sync with &folder...";
inline constexpr const char *kMenuSyncDevice = "Sync with another &device...";
inline constexpr const char *kDevCaption = "Sync with another device";
inline constexpr const char *kDevIntro =
    "Both devices must be on the same local network. One of them waits for the other; the "
    "other types what the first one shows.";
inline constexpr const char *kDevServe = "&Let another device sync with this one";
inline constexpr const char *kDevPull = "&Type what another device shows";
// Quotes kMenuSyncDevice and kDevPull as the user sees them on the other device, so a change to
// either caption belongs here too.
inline constexpr const char *kDevServeSay =
    "On the other device choose Sync with another device..., then Type what another device "
    "shows, and type:";
inline constexpr const char *kDevServeLine = "Or, on the command line there:";
// Filled with address, port and code in that order. The code stands unquoted, so it has to go in
// without blanks: a shell would split the grouped form of kDevPullHint into several arguments.
inline constexpr const char *kDevCommand = "oru --sync http://%1:%2 --token %3";
// The text does not pad its numbers, so the caller must give %2 two digits: 65 seconds left should
// read 1:05, not 1:5.
inline constexpr const char *kDevWaiting = "Waiting for the other device (%1:%2 left)...";
inline constexpr const char *kDevStarting = "Starting...";
inline constexpr const char *kDevExchanging = "Exchanging records...";
inline constexpr const char *kDevPullLabel = "&What the other device shows:";
inline constexpr const char *kDevPullHint = "192.168.1.20:8766 3f9c 1a2b ...";
inline constexpr const char *kDevPullGo = "&Sync";
inline constexpr const char *kDevCopy = "&Copy";
inline constexpr const char *kDevCancel = "Cancel";
inline constexpr const char *kDevClose = "Close";
// Shows the complete form, an address with its port followed by the code in groups of four, where
// kDevPullHint shortens the code. Both examples should keep the form that the input accepts.
inline constexpr const char *kDevBadCode =
    "Type the address and the code that the other device shows, for example\n"
    "192.168.1.20:8766 3f9c 1a2b 4c5d 6e7f 8091 a2b3 c4d5 e6f7";
inline constexpr const char *kDevDone = "Synced with the other device.";
inline constexpr const char *kDevHalf =
    "The other device's records arrived, but this device's did not reach it. Sync once more.";
inline constexpr const char *kDevKeptLocal =
    "Synced. A record changed here outlived a delete from the other device; sync once more so "
    "that the other device gets it back.";
inline constexpr const char *kDevFailed =
    "The sync did not happen: the other device did not answer in time, the code was wrong, or "
    "the network is in the way.";
inline constexpr const char *kDevCanceled = "Stopped: no other device synced.";
inline constexpr const char *kDevPortsBusy =
    "Could not wait for a device: the ports %1 to %2 are in use.";
inline constexpr const char *kDevNoAddress = "(this device's address)";
// A folder sync can simply run again after the user allows the deletes, but here the other device
// has to take part with a new code. Which text fits depends on the role: this one for the device
// that waits, kDevAgainPull for the one that types.
inline constexpr const char *kDevAgainServe =
    "The deletes are applied at the next sync: this device waits again; type the new code on "
    "the other device.";
inline constexpr const char *kDevAgainPull =
    "The deletes are applied at the next sync: let the other device wait again and type its "
    "new code.";
inline constexpr const char *kLogDevFailed = "sync with device failed (%s, result=%d)";

// Links and documents.
inline constexpr const char *kMsgLinkFailed =
    "Could not open the link: no program to open it was found.\n\n%s";
inline constexpr const char *kLogLinkFailed = "open link failed (url='%s')";
inline constexpr const char *kMenuOpen = "Open";
inline constexpr const char *kMenuSaveAs = "Save as...";
inline constexpr const char *kMenuSaveDecrypted = "Save decrypted copy as...";
inline constexpr const char *kMenuCopy = "Copy value";
inline constexpr const char *kMenuUndelete = "Undelete";
inline constexpr const char *kSaveDocTitle = "Save the document as";
inline constexpr const char *kSaveDecryptedCaption = "Save decrypted copy";
inline constexpr const char *kMsgDocSaveFailed = "Could not save the document to '%s'.";
inline constexpr const char *kMsgDocDecryptFailed =
    "Could not decrypt the document (wrong passphrase, or the file was altered).";
// Takes the value first and the path second. Both are strings, so the compiler cannot notice a
// swap.
inline constexpr const char *kLogDocSaveFailed = "document save failed (value='%s', path='%s')";
inline constexpr const char *kMsgDocOpenFailed =
    "Could not open the document: no program to open it was found.";
inline constexpr const char *kLogDocOpenFailed = "open document failed (path='%s')";
inline constexpr const char *kLogUndeleteFailed = "undelete failed (id=%ld)";
inline constexpr const char *kMsgUndeleteFailed = "Could not bring the record back.";

// What runs while the window waits for the index.
inline constexpr const char *kBusySearch = "Searching...";
inline constexpr const char *kBusySave = "Saving...";
inline constexpr const char *kBusyOpen = "Opening the index...";
inline constexpr const char *kBusyDecrypt = "Decrypting...";
inline constexpr const char *kBusyWork = "Working...";

// Error log.
inline constexpr const char *kLogFolder = "ORU";
inline constexpr const char *kLogFile = "oru-error.log";
// Takes six ints and ends in the two spaces that separate time from message: 2024, 3, 7, 9, 5, 2
// give "2024-03-07 09:05:02  ". Values from a struct tm need 1900 added to the year and 1 to the
// month first.
inline constexpr const char *kLogTime = "%04d-%02d-%02d %02d:%02d:%02d  ";
inline constexpr const char *kLogNoIndex = "could not open the index (dir='%s')";
inline constexpr const char *kLogFindFailed = "find failed (text='%s')";
inline constexpr const char *kLogGetFailed = "get failed (keys='%s')";
inline constexpr const char *kLogTimelineFailed = "timeline failed";
inline constexpr const char *kLogTagsFailed = "tags failed";
inline constexpr const char *kLogNeedPassphrase = "encrypt: enter a passphrase";
// Names the keys but not the value. With Encrypt checked, the value is still the plaintext the
// user typed, and putting it here would write it to the log file.
inline constexpr const char *kLogSaveFailed = "save failed (keys='%s')";
inline constexpr const char *kLogOpenFailed = "could not open index '%s'";
// The id, a long, comes before the keys; the other order would make printf read a number as a
// string pointer.
inline constexpr const char *kLogUpdateFailed = "update failed (id=%ld, keys='%s')";
inline constexpr const char *kLogDeleteFailed = "delete failed (id=%ld)";
// Takes an unsigned long and a void pointer. The code is padded to eight hex digits, so 5 is
// written as 0x00000005.
inline constexpr const char *kLogCrash = "crash: exception 0x%08lx at %p";

}  // namespace gui_text
