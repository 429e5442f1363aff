// The desktop program's command ids (the control ids of the main window, the context menu's
// entries and the commands a window adds beside them) and its views.
#pragma once

namespace gui_cmd {

enum : int {
  ID_KEYS = 1001,
  ID_SEARCH = 1002,
  ID_OR = 1003,
  ID_LIST = 1004,  // the list: a double-click or Enter opens the item
  ID_VALUE = 1005,
  ID_VKEYS = 1006,
  ID_ADD = 1007,
  ID_STORE = 1008,
  ID_ENC = 1009,
  ID_PP = 1010,
  ID_TREC = 1011,
  ID_TTL = 1012,
  ID_TTAGS = 1013,
  ID_FIND = 1014,  // text search over values
  ID_EDIT_KEYS = 1101,
  ID_DELETE = 1102,
  ID_REVEAL = 1103,
  ID_SAVE_DOC = 1104,  // "Save as..." a document, or "Save decrypted copy as..."
  ID_OPEN_DOC = 1105,  // open a document in the program the system picks
  ID_COPY = 1106,      // copy the value (a secret after its passphrase)
  ID_UNDELETE = 1107,  // bring back the record deleted last
  ID_REFRESH = 1108,
  ID_SYNC_FOLDER = 1109,  // one pass of sync through a shared folder
  ID_SYNC_DEVICE = 1110,  // sync with another device on the network (serve or pull)
  // The Qt window's own: its tag sidebar and record pane.
  ID_TAGBAR = 1201,           // list the records of the tags selected in the sidebar
  ID_TAGBAR_LOAD = 1202,      // read the sidebar's tags and counts again
  ID_PANE_LOAD = 1203,        // read the record the pane shows again
  ID_PANE_ADD_KEY = 1204,     // file the record under the key typed in the pane
  ID_PANE_REMOVE_KEY = 1205,  // take the selected key off the record
  ID_PANE_VALUE = 1206,       // save the value typed in the pane (a secret: change it)
  ID_PANE_ADD_VALUE = 1207,   // add the further value typed in the pane
  ID_PANE_OPEN = 1208,        // open the further value or document selected in the pane
};

// Which list is shown; a refresh re-runs it.
enum View : int { VIEW_SEARCH = 0, VIEW_TIMELINE = 1, VIEW_TAGS = 2, VIEW_FIND = 3 };

}  // namespace gui_cmd
