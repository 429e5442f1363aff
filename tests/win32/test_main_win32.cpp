// main() of the test programs on Windows: the tests that name a platform difference are left
// out and reported as skipped with the reason, so ctest counts them as skipped, not passed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "helper.h"

namespace {

struct Skip {
  const char *pattern;  // a --gtest_filter pattern
  const char *reason;
};

const Skip kSkips[] = {
    // One syncfs for a scope of many files is a Linux call; Windows flushes each file.
    {"PowerCutModel.ScopeWithManyFilesForcesAllOrFails",
     "each file of a forcing scope is flushed on its own (there is no syncfs)"},
    // Windows has no pseudo-terminals; the console forms are covered by platform_win32_test.
    {"Prompt.TerminalEchoIsOffWhileTypingAndRestoredAfter", "there is no pseudo-terminal"},
    {"Prompt.NewPassphraseOnTerminalAsksTwice", "there is no pseudo-terminal"},
    {"Prompt.*Signal*", "there is no pseudo-terminal, and no signals to send"},
    {"Reveal.*OnTheTerminal", "there is no pseudo-terminal to show it on"},
    {"Reveal.ContextNeedsATerminalOnStandardOutput", "there is no pseudo-terminal"},
    {"Cli.EncryptedValuesOnAPseudoTerminal", "there is no pseudo-terminal to type at"},
    {"Cli.ProgressOnlyOnATerminal", "there is no pseudo-terminal to show it on"},
    {"Cli.DocumentTypedOnATerminalEndsWithOneCtrlD", "there is no pseudo-terminal to type at"},
    {"Cli.LongCommandsShowProgressOnATerminalOnly", "there is no pseudo-terminal to show it on"},
    // Links and FIFOs need privileges (symbolic links) or do not exist (FIFOs) on Windows.
    {"Rmtree.RemovesALinkNotWhatItPointsAt", "making a symbolic link needs a privilege"},
    {"Rmtree.RemovesALargeTreeWithoutFollowingLinks", "making a symbolic link needs a privilege"},
    // The platform layer makes no second names (hard links) on Windows: every list is written.
    {"Compact.ListsThatKeepTheirIdsKeepTheirFile", "old lists are never kept under a second name"},
    {"Shred.ALinkIsRemovedButWhatItPointsToIsNotOverwritten",
     "making a symbolic link needs a privilege"},
    {"BlobOpen.AnythingButARegularFileIsRefusedWithTheWarning",
     "it makes symbolic links and a FIFO"},
    {"BlobOpen.HardLinkedFileOpensForReadingOnly", "it makes a hard link with link()"},
    {"SecretFile.WritesTheEnvelopeToANewFileOnly", "it makes a symbolic link"},
    {"SealTest.TheKeyFileIsPrivateAndHoldsNoPassphrase",
     "file modes do not apply: the user's profile keeps the index private"},
    // Helpers run as threads, not processes: nothing can be killed or seen waiting.
    {"PowerCutModel.APutCutShortStaysSoundThroughTheWritersAfterIt",
     "the killed put must share the simulated cache of the process that cuts the power (a fork)"},
    {"StoreTest.WaitingLockWaitsUntilTheHolderReleases", "it reads /proc/locks"},
    // The test itself holds the file through the runtime's open(), which does not share
    // deletion, so Windows refuses the removal that the test then expects.
    {"Shred.OverwritesWithZerosThenRemoves", "an open file that does not share deletion stays"},
    // Windows' ANSI paths stop at 260 characters: a 255-byte key's posting list is beyond.
    {"Put.KeyLengthLimit", "a 255-byte key makes a path beyond the 260-character limit"},
    {"Update.RefusedWithoutWriting", "a 255-byte key makes a path beyond the 260-character limit"},
    {"LineLimit.*", "its 255-byte keys make paths beyond the 260-character limit"},
    // The helper redirects its own standard streams, which a thread cannot do apart.
    {"FeedInput.*", "the helper must own its standard streams (no fork)"},
    {"FolderTest.StagingNameHeldByALinkIsReplacedNotWrittenThrough",
     "making a symbolic link needs a privilege"},
    // The temporary folder comes from TMP and TEMP (GetTempPathA), not from TMPDIR.
    {"EmbedUpkeep.FindGivesNullRatherThanAPartialResult",
     "the temporary folder is not chosen through TMPDIR"},
    // The C runtime reports the failed write on a read-only stream again when it is closed.
    {"BlobOpen.RegularFileOpensForReadingAndUpdate",
     "fclose reports the earlier failed write on a read-only stream"},
};

// gtest's own wildcard rule: '*' any run, '?' one character.
bool wild(const char *p, const char *s) {
  if (!*p) return !*s;
  if (*p == '*') return wild(p + 1, s) || (*s && wild(p, s + 1));
  return *s && (*p == '?' || *p == *s) && wild(p + 1, s + 1);
}

// Whether name matches one of the ':'-separated patterns.
bool any_of(const std::string &patterns, const std::string &name) {
  size_t at = 0;
  for (;;) {
    size_t end = patterns.find(':', at);
    std::string one = patterns.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!one.empty() && wild(one.c_str(), name.c_str())) return true;
    if (end == std::string::npos) return false;
    at = end + 1;
  }
}

// Whether the filter given on the command line selects name.
bool selected(const std::string &filter, const std::string &name) {
  size_t dash = filter.find('-');
  std::string pos = filter.substr(0, dash);
  std::string neg = dash == std::string::npos ? "" : filter.substr(dash + 1);
  return (pos.empty() || any_of(pos, name)) && !any_of(neg, name);
}

}  // namespace

int main(int argc, char **argv) {
  // Started again by a test as a helper process (helper.h): the helper alone runs.
  if (argc >= 3 && strcmp(argv[1], "--oru-helper") == 0) {
    oru_test::HelperFn fn = oru_test::find_helper(argv[2]);
    if (!fn) return 126;
    return fn(std::vector<std::string>(argv + 3, argv + argc)) & 255;
  }
  ::testing::InitGoogleTest(&argc, argv);
  // Listing (ctest's discovery) shows every test, so the skipped ones appear as skipped.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  std::string filter = GTEST_FLAG_GET(filter);
  std::string negative;
  ::testing::UnitTest *unit = ::testing::UnitTest::GetInstance();
  for (const Skip &s : kSkips) {
    for (int i = 0; i < unit->total_test_suite_count(); i++) {
      const ::testing::TestSuite *suite = unit->GetTestSuite(i);
      for (int j = 0; j < suite->total_test_count(); j++) {
        const ::testing::TestInfo *info = suite->GetTestInfo(j);
        std::string name = std::string(suite->name()) + "." + info->name();
        if (wild(s.pattern, name.c_str()) && selected(filter, name))
          printf("[  SKIPPED ] %s: on Windows, %s\n", name.c_str(), s.reason);
      }
    }
    negative += negative.empty() ? "" : ":";
    negative += s.pattern;
  }
  if (filter.find('-') == std::string::npos)
    filter += "-" + negative;
  else
    filter += ":" + negative;
  GTEST_FLAG_SET(filter, filter);
  return RUN_ALL_TESTS();
}
