// Applying a peer's edits, further values, key attachments, key removals and
// deletes: the later event wins, ties as documented, repeats change nothing.
#include <functional>
#include "engine/merge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "history/kfile.h"
#include "merge_feed_util.h"
#include "store/post.h"
#include "history/slots.h"

using mf::hash;
using mf::ts;

namespace {

// The tests lean on the fixture's clock: a record put without a call to `at` has the line time
// 10:00:00, and `t(hour, minute, second)` writes the time a peer's event carries. Which side is
// later decides nearly every result below.
class Merge : public mf::IndexTest {};

// ---- edits -------------------------------------------------------------------

TEST_F(Merge, EditRefusesBadArguments) {
  // A missing argument, an empty time or a line break in the value is an error, -1. Each entry of
  // the edits log is one line, so a value with a line break could not be kept in it.
  struct Case {
    const char *hash, *value, *time;
  } cases[] = {
      {nullptr, "v", "2026-03-01T10:00:00Z"},
      {"14650fb0739d0383", nullptr, "2026-03-01T10:00:00Z"},
      {"14650fb0739d0383", "v", nullptr},
      {"14650fb0739d0383", "v", ""},
      {"14650fb0739d0383", "two\nlines", "2026-03-01T10:00:00Z"},
      {"14650fb0739d0383", "cr\r", "2026-03-01T10:00:00Z"},
  };
  for (const Case &c : cases) EXPECT_EQ(oru_merge_edit(h, c.hash, c.value, c.time), -1);
  EXPECT_FALSE(oru_test::file_exists(ix.file("edits")));
}

TEST_F(Merge, EditToTheSameValueWritesNothing) {
  long id = put("k", "same");
  EXPECT_EQ(oru_merge_edit(h, hash("same").c_str(), "same", t(11, 0).c_str()), 0);
  EXPECT_EQ(ix.value(id), "same");
  EXPECT_FALSE(oru_test::file_exists(ix.file("edits")));
}

// Nothing here holds the value, so no record changes and the result is 0, but the edit is still
// logged as time, hash of the old value and new value.
TEST_F(Merge, EditOfAnUnknownValueIsLoggedOnce) {
  std::string line = t(11, 0) + "|" + hash("elsewhere") + "|moved on\n";
  EXPECT_EQ(oru_merge_edit(h, hash("elsewhere").c_str(), "moved on", t(11, 0).c_str()), 0);
  EXPECT_EQ(ix.read("edits"), line);
  EXPECT_EQ(oru_merge_edit(h, hash("elsewhere").c_str(), "moved on", t(11, 0).c_str()), 0);
  // The same change with an earlier time is already covered by the 11:00 entry and adds no line.
  EXPECT_EQ(oru_merge_edit(h, hash("elsewhere").c_str(), "moved on", t(10, 59).c_str()), 0);
  EXPECT_EQ(ix.read("edits"), line);
}

// Unlike a null argument, a hash or time of the wrong form is no error for the caller: the edit is
// passed over with 0 and leaves no log.
TEST_F(Merge, EditIsNotLoggedWhenMalformed) {
  EXPECT_EQ(oru_merge_edit(h, "not-a-hash", "x", t(11, 0).c_str()), 0);
  EXPECT_EQ(oru_merge_edit(h, hash("a").c_str(), "x", "yesterday"), 0);
  EXPECT_FALSE(oru_test::file_exists(ix.file("edits")));
}

TEST_F(Merge, EditAtTheLineTimeIsAppliedOneSecondEarlierOnlyLogged) {
  long id = put("k", "v1");  // line time 10:00:00
  // One second before the line time the local value is the later one, so the edit goes into the
  // log and the record keeps "v1".
  EXPECT_EQ(oru_merge_edit(h, hash("v1").c_str(), "v0", t(9, 59, 59).c_str()), 0);
  EXPECT_EQ(ix.value(id), "v1");
  EXPECT_NE(ix.read("edits").find(hash("v1") + "|v0"), std::string::npos);

  // At exactly the line time the tie goes to the peer's edit. The result 1 says that a record
  // changed, and the old value no longer finds it.
  EXPECT_EQ(oru_merge_edit(h, hash("v1").c_str(), "v2", t(10, 0).c_str()), 1);
  EXPECT_EQ(ix.value(id), "v2");
  EXPECT_EQ(ix.find("v1"), 0);
  EXPECT_NE(ix.read("edits").find(t(10, 0) + "|" + hash("v1") + "|v2\n"), std::string::npos);
  // Applying it again finds it known.
  EXPECT_EQ(oru_merge_edit(h, hash("v1").c_str(), "v2", t(10, 0).c_str()), 0);
}

// The edit is later than both records, yet applying it would leave two of them with the value
// "second". It is logged and both stay as they are.
TEST_F(Merge, EditToAValueAnotherRecordHoldsIsOnlyLogged) {
  long a = put("k", "first");
  long b = put("k", "second");
  EXPECT_EQ(oru_merge_edit(h, hash("first").c_str(), "second", t(12, 0).c_str()), 0);
  EXPECT_EQ(ix.value(a), "first");
  EXPECT_EQ(ix.value(b), "second");
  EXPECT_NE(ix.read("edits").find(hash("first") + "|second"), std::string::npos);
}

TEST_F(Merge, ADeletedRecordTakesTheLaterValueAndStaysDeleted) {
  // Its value is the latest change whether it lives or not, so that a line that later brings it
  // back brings the value every device agrees on; the edit alone does not bring it back.
  long id = put("k", "gone");  // 10:00
  at(11, 0);
  ASSERT_EQ(oru_del(h, id), 0);
  // The rows run in order on one record and build on each other: 10:30 beats the line time 10:00,
  // 12:00 beats 10:30, 10:45 loses to 12:00, and 13:00 wins again. The delete at 11:00 plays no
  // part in which value is held. Rows two and three name the record by "gone", which it no longer
  // holds but was deleted under.
  struct Case {
    const char *what, *from, *to;
    int hour, minute, result;
    const char *holds;
  } cases[] = {
      {"an edit made before the delete", "gone", "older", 10, 30, 1, "older"},
      {"one made after it, named by the value deleted", "gone", "later", 12, 0, 1, "later"},
      {"one older than the value held: only logged", "gone", "stale", 10, 45, 0, "later"},
      {"back to the value it was deleted under", "later", "gone", 13, 0, 1, "gone"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(oru_merge_edit(h, hash(c.from).c_str(), c.to, t(c.hour, c.minute).c_str()), c.result);
    // The lookup by value must still lead to the record although it is deleted.
    EXPECT_EQ(ix.find(c.holds), id);
    EXPECT_TRUE(ix.dead(id));
  }
  EXPECT_NE(ix.read("edits").find(t(10, 45) + "|" + hash("gone") + "|stale\n"), std::string::npos);
}

// ---- further values ------------------------------------------------------------

TEST_F(Merge, AddValueAppendsOnceWithThePeersTime) {
  long id = put("k", "main");
  // The peer's time is an hour before the record's own, which does not stop the value from being
  // added. The new store line carries that 09:00, not the local clock.
  EXPECT_EQ(oru_merge_addval(h, hash("main").c_str(), "alt", t(9, 0).c_str()), 0);
  EXPECT_EQ(ix.values(id), (std::vector<std::string>{"main", "alt"}));
  EXPECT_NE(ix.read("store").find("|" + t(9, 0) + "|k|alt\n"), std::string::npos);
  std::string store = ix.read("store");
  EXPECT_EQ(oru_merge_addval(h, hash("main").c_str(), "alt", t(9, 0).c_str()), 0);
  // The value is there already, so the repeat must leave the store byte for byte the same.
  EXPECT_EQ(ix.read("store"), store);
}

// For a value that no record holds, these calls can answer 0. A store that cannot be opened must
// therefore give -1, or the caller would take a failed read for a record that is not here and
// count the event as handled.
TEST_F(Merge, AStoreThatCannotBeReadIsAFailureNotAMissingRecord) {
  put("k", "main");
  std::string store = ix.read("store");
  struct Case {
    const char *what;
    std::function<int()> call;
  };
  const Case cases[] = {
      {"further value",
       [&] { return oru_merge_addval(h, hash("main").c_str(), "alt", t(9, 0).c_str()); }},
      {"edit", [&] { return oru_merge_edit(h, hash("main").c_str(), "new", t(9, 0).c_str()); }},
      {"detach", [&] { return oru_merge_detach(h, hash("main").c_str(), "k", t(9, 0).c_str()); }},
      {"delete", [&] { return oru_merge_del(h, hash("main").c_str(), t(9, 0).c_str()); }},
      {"attach", [&] { return oru_merge_attach(h, hash("main").c_str(), "j", t(9, 0).c_str()); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The guard lives for one row, so the store is read for the last comparison with the faults
    // out of scope.
    oru_test::FaultGuard faults;
    faults->fail_open = 1;
    faults->fail_persist = 1;
    EXPECT_EQ(c.call(), -1);
  }
  EXPECT_EQ(ix.read("store"), store);
}

TEST_F(Merge, AddValueWithoutATargetDoesNothing) {
  long id = put("k", "main");
  long other = put("k", "taken");
  // A deleted record is no target for a further value, so "y" is dropped just like "x", whose
  // target is unknown.
  ASSERT_EQ(oru_del(h, other), 0);
  std::string store = ix.read("store");
  EXPECT_EQ(oru_merge_addval(h, hash("nowhere").c_str(), "x", t(9, 0).c_str()), 0);
  EXPECT_EQ(oru_merge_addval(h, hash("taken").c_str(), "y", t(9, 0).c_str()), 0);
  EXPECT_EQ(ix.read("store"), store);
  // An empty hash or an empty value is an error, unlike a hash that matches nothing.
  EXPECT_EQ(oru_merge_addval(h, "", "x", t(9, 0).c_str()), -1);
  EXPECT_EQ(oru_merge_addval(h, hash("main").c_str(), "", t(9, 0).c_str()), -1);
  EXPECT_EQ(ix.values(id).size(), 1u);
}

// A value stays with the record that holds it: the call succeeds with 0 and neither record gains
// or loses anything.
TEST_F(Merge, AddValueHeldByAnotherRecordIsLeftThere) {
  long a = put("k", "one");
  long b = put("k", "two");
  EXPECT_EQ(oru_merge_addval(h, hash("one").c_str(), "two", t(9, 0).c_str()), 0);
  EXPECT_EQ(ix.values(a), std::vector<std::string>{"one"});
  EXPECT_EQ(ix.values(b), std::vector<std::string>{"two"});
}

// ---- deletes ---------------------------------------------------------------------

TEST_F(Merge, DeleteAtTheEffectiveTimeWinsAndRepeatsChangeNothing) {
  long id = put("k", "doomed");
  // The delete has the same time as the record's line, and a tie goes to the delete. The result is
  // 0 even though the record is now dead, so the tomb entry has to show what happened.
  EXPECT_EQ(oru_merge_del(h, hash("doomed").c_str(), t(10, 0).c_str()), 0);
  EXPECT_TRUE(ix.dead(id));
  std::string tomb = ix.read("tomb");
  EXPECT_EQ(tomb, std::to_string(id) + "|" + t(10, 0) + "|" + hash("doomed") + "\n");
  // A later delete of a dead record does not move the time in its tomb entry, which stays at
  // 10:00.
  EXPECT_EQ(oru_merge_del(h, hash("doomed").c_str(), t(11, 0).c_str()), 0);
  EXPECT_EQ(ix.read("tomb"), tomb);
  EXPECT_EQ(h->survived, 0);
}

TEST_F(Merge, DeleteBeforeALocalChangeLeavesTheRecordWithASurvivalTime) {
  long id = put("k", "kept");
  at(11, 0);
  // This moves the record's latest change to 11:00, and the deletes below are measured against
  // that, not against the line time 10:00.
  ASSERT_EQ(oru_update(h, id, "more"), 0);  // a local change at 11:00
  EXPECT_EQ(oru_merge_del(h, hash("kept").c_str(), t(10, 30).c_str()), 0);
  EXPECT_FALSE(ix.dead(id));
  char slot[24];
  ASSERT_EQ(sts_get(ix.dir().c_str(), id, slot, sizeof slot), 1);
  // The survival time is one second past the delete that lost: 10:30:00 becomes 10:30:01, just
  // late enough to beat it.
  EXPECT_EQ(std::string(slot), t(10, 30, 1));
  EXPECT_EQ(h->survived, 1);
  // The same delete again: the survival time already covers it.
  EXPECT_EQ(oru_merge_del(h, hash("kept").c_str(), t(10, 30).c_str()), 0);
  // The counter goes up when a delete is newly survived, not when the recorded time already covers
  // it.
  EXPECT_EQ(h->survived, 1);
  // One second before the local change: survives just at the change.
  EXPECT_EQ(oru_merge_del(h, hash("kept").c_str(), t(10, 59, 59).c_str()), 0);
  ASSERT_EQ(sts_get(ix.dir().c_str(), id, slot, sizeof slot), 1);
  // 10:59:59 plus one second is 11:00:00, the time of the local change itself. This delete is
  // later than the one recorded, so it counts as a second survival.
  EXPECT_EQ(std::string(slot), t(11, 0));
  EXPECT_EQ(h->survived, 2);
  // At the change itself the delete wins.
  EXPECT_EQ(oru_merge_del(h, hash("kept").c_str(), t(11, 0).c_str()), 0);
  EXPECT_TRUE(ix.dead(id));
  // Once the record is dead its survival time is gone as well, so it cannot outlast the delete
  // that won.
  EXPECT_EQ(sts_get(ix.dir().c_str(), id, slot, sizeof slot), 0);
}

// Failing to write the survival time does not fail the merge: the result is 0, the record lives
// and the survival is counted. The warning is the one sign that the other device may not learn of
// it.
TEST_F(Merge, SurvivalThatCannotBeRecordedIsReported) {
  long id = put("k", "kept");
  at(11, 0);
  ASSERT_EQ(oru_update(h, id, "more"), 0);
  oru_test::LogCapture log;
  oru_test::FaultGuard faults;
  faults->fail_write_from = 1;
  EXPECT_EQ(oru_merge_del(h, hash("kept").c_str(), t(10, 30).c_str()), 0);
  faults->fail_write_from = 0;
  EXPECT_FALSE(ix.dead(id));
  EXPECT_EQ(h->survived, 1);
  EXPECT_EQ(log.text(), "oru: warning: record " + std::to_string(id) +
                            " survived a delete from another\n"
                            "     device, but that could not be recorded; that device\n"
                            "     may delete it again on the next sync\n");
}

// The hook receives the further value as well as the first one, in the order the record holds
// them, so that whatever belongs to either can be let go.
TEST_F(Merge, DeleteHandsEveryValueToTheDiscardHook) {
  long id = put("k", "doc one");
  ASSERT_EQ(oru_add(h, id, "doc two"), 0);
  std::vector<std::string> seen;
  oru_on_discard(
      h,
      [](const char *v, void *u) {
        static_cast<std::vector<std::string> *>(u)->push_back(v);
        return 0;
      },
      &seen);
  EXPECT_EQ(oru_merge_del(h, hash("doc one").c_str(), t(12, 0).c_str()), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"doc one", "doc two"}));
}

TEST_F(Merge, DeleteBatchMatchesRepeatsAndSkipsStrangers) {
  long a = put("k", "a");
  long b = put("k", "b");
  MergeDelEntry e[4] = {};
  // The four entries are a match, a stranger, a repeat of the first and a malformed hash. The last
  // three must not fail the batch or stop the first.
  const std::string hs[4] = {hash("a"), hash("zzz"), hash("a"), "XYZ"};
  for (int i = 0; i < 4; i++) {
    snprintf(e[i].hash, sizeof e[i].hash, "%s", hs[i].c_str());
    snprintf(e[i].time, sizeof e[i].time, "%s", t(12, i).c_str());
  }
  EXPECT_EQ(oru_merge_del_many(h, e, 4), 0);
  EXPECT_TRUE(ix.dead(a));
  EXPECT_FALSE(ix.dead(b));
  // The repeat carries 12:02, but the tomb holds a single line with the first entry's 12:00.
  EXPECT_EQ(ix.read("tomb"), std::to_string(a) + "|" + t(12, 0) + "|" + hash("a") + "\n");
}

TEST_F(Merge, BatchLimits) {
  put("k", "a");
  std::vector<MergeDelEntry> dels(257);
  std::vector<MergeAttachEntry> atts(33);
  for (auto &d : dels) {
    snprintf(d.hash, sizeof d.hash, "%s", hash("a").c_str());
    snprintf(d.time, sizeof d.time, "%s", t(12, 0).c_str());
  }
  for (auto &x : atts) {
    snprintf(x.hash, sizeof x.hash, "%s", hash("a").c_str());
    snprintf(x.key, sizeof x.key, "x");
    snprintf(x.time, sizeof x.time, "%s", t(12, 0).c_str());
  }
  // A batch of 257 deletes or 33 attachments is refused as a whole: every entry names an existing
  // record, yet no tomb, attachment or posting may appear.
  EXPECT_EQ(oru_merge_del_many(h, dels.data(), 257), -1);
  EXPECT_EQ(oru_merge_attach_many(h, atts.data(), 33), -1);
  // A count of 0 is a valid empty batch, while a null array with a count of 1 is an error.
  EXPECT_EQ(oru_merge_del_many(h, dels.data(), 0), 0);
  EXPECT_EQ(oru_merge_attach_many(h, atts.data(), 0), 0);
  EXPECT_EQ(oru_merge_del_many(h, nullptr, 1), -1);
  EXPECT_EQ(oru_merge_attach_many(h, nullptr, 1), -1);
  EXPECT_EQ(oru_merge_del(h, nullptr, "x"), -1);
  EXPECT_EQ(oru_merge_attach(h, hash("a").c_str(), nullptr, "x"), -1);
  EXPECT_FALSE(oru_test::file_exists(ix.file("tomb")));
  EXPECT_FALSE(oru_test::file_exists(ix.file("katt")));
  EXPECT_TRUE(ix.ids("x").empty());
}

// ---- key attachments and removals ---------------------------------------------------

TEST_F(Merge, AttachTiesWithAKeyRemovalLoseOneSecondLaterWins) {
  long id = put("a", "rec");
  at(10, 10);
  ASSERT_EQ(oru_update(h, id, "b"), 0);
  at(10, 20);
  ASSERT_EQ(oru_update(h, id, "-b"), 0);  // key tombstone at 10:20
  ASSERT_TRUE(ix.ids("b").empty());

  // A tie between an attachment and a removal goes to the removal: at 10:20:00 the key stays off,
  // at 10:20:01 it is filed again.
  EXPECT_EQ(oru_merge_attach(h, hash("rec").c_str(), "b", t(10, 20).c_str()), 0);
  EXPECT_TRUE(ix.ids("b").empty());
  EXPECT_EQ(oru_merge_attach(h, hash("rec").c_str(), "b", t(10, 20, 1).c_str()), 0);
  EXPECT_EQ(ix.ids("b"), std::vector<long>{id});
  char when[24];
  ASSERT_EQ(katt_lookup(ix.dir().c_str(), id, "b", when, sizeof when), 1);
  // The attachment is recorded with the peer's time, not with the local clock, which still stands
  // at 10:20:00.
  EXPECT_EQ(std::string(when), t(10, 20, 1));
}

// The local attachment is from 10:30. Neither an older one nor one of the same second may rewrite
// its entry, so repeats from a peer leave the file unchanged.
TEST_F(Merge, AttachOlderThanTheLocalAttachmentIsSkipped) {
  long id = put("a", "rec");
  at(10, 30);
  ASSERT_EQ(oru_update(h, id, "c"), 0);
  std::string katt = ix.read("katt");
  EXPECT_EQ(oru_merge_attach(h, hash("rec").c_str(), "c", t(10, 29).c_str()), 0);
  EXPECT_EQ(oru_merge_attach(h, hash("rec").c_str(), "c", t(10, 30).c_str()), 0);
  EXPECT_EQ(ix.read("katt"), katt);
}

// A put that stored its line but could not file it leaves the record noted in "filing". A
// peer attaching a key to that same record must finish the note, not drop it.
TEST_F(Merge, AttachFinishesAnEarlierFilingOfTheSameRecord) {
  at(10, 0);
  long id = put("a b", "rec");
  // Taking the posting away by hand and noting the id rebuilds the half-done state: the store line
  // names `b`, but looking up `b` does not find the record.
  ASSERT_EQ(post_remove(h->path, "b", id), 0);
  oru_test::write_file(ix.file("filing"), std::to_string(id) + "\n");
  at(10, 5);
  EXPECT_EQ(oru_merge_attach(h, hash("rec").c_str(), "c", t(10, 5).c_str()), 0);
  EXPECT_EQ(ix.ids("b"), std::vector<long>{id});
  EXPECT_EQ(ix.ids("c"), std::vector<long>{id});
  // The note may go only because its work is done: `b` is filed again along with the new key `c`.
  EXPECT_TRUE(oru_test::noted_for_filing(ix.dir()).empty());
}

TEST_F(Merge, AttachBatchFilesEveryMatchedEntry) {
  long a = put("k", "one");
  long b = put("k", "two");
  MergeAttachEntry e[3] = {};
  const char *keys[3] = {"x", "y", "x"};
  // The batch repeats both a record, "one" with `x` and `y`, and a key, `x` for both records.
  // Neither repeat may swallow an entry.
  const std::string hs[3] = {hash("one"), hash("one"), hash("two")};
  for (int i = 0; i < 3; i++) {
    snprintf(e[i].hash, sizeof e[i].hash, "%s", hs[i].c_str());
    snprintf(e[i].key, sizeof e[i].key, "%s", keys[i]);
    snprintf(e[i].time, sizeof e[i].time, "%s", t(11, 0).c_str());
  }
  EXPECT_EQ(oru_merge_attach_many(h, e, 3), 0);
  EXPECT_EQ(ix.ids("x"), (std::vector<long>{a, b}));
  EXPECT_EQ(ix.ids("y"), std::vector<long>{a});
}

// The text must be exactly one key. "p q" would be two, and "-a" is how oru_update spells a
// removal, so letting it through would turn an attachment into a detachment.
TEST_F(Merge, AttachOfSomethingThatIsNotOneKeyIsIgnored) {
  long id = put("a", "rec");
  EXPECT_EQ(oru_merge_attach(h, hash("rec").c_str(), "p q", t(11, 0).c_str()), 0);
  EXPECT_EQ(oru_merge_attach(h, hash("rec").c_str(), "-a", t(11, 0).c_str()), 0);
  EXPECT_TRUE(ix.ids("p").empty());
  EXPECT_TRUE(ix.ids("q").empty());
  EXPECT_EQ(ix.ids("a"), std::vector<long>{id});
  EXPECT_FALSE(oru_test::file_exists(ix.file("ktomb")));
}

TEST_F(Merge, DetachOlderThanTheAttachmentIsIgnoredLaterOneWins) {
  long id = put("a", "rec");
  at(10, 30);
  ASSERT_EQ(oru_update(h, id, "c"), 0);
  // Both removals are too old: `c` was attached at 10:30, and `a` came with the record's line at
  // 10:00, so 09:00 does not reach it. Nothing is noted in the key tombstones.
  EXPECT_EQ(oru_merge_detach(h, hash("rec").c_str(), "c", t(10, 29).c_str()), 0);
  EXPECT_EQ(oru_merge_detach(h, hash("rec").c_str(), "a", t(9, 0).c_str()), 0);
  EXPECT_EQ(ix.ids("c"), std::vector<long>{id});
  EXPECT_EQ(ix.ids("a"), std::vector<long>{id});
  EXPECT_FALSE(oru_test::file_exists(ix.file("ktomb")));

  // At the very second of the attachment the removal wins, the same tie rule as for an attachment
  // that meets a removal. The tombstone keeps id, time, hash and key.
  EXPECT_EQ(oru_merge_detach(h, hash("rec").c_str(), "c", t(10, 30).c_str()), 0);
  EXPECT_TRUE(ix.ids("c").empty());
  EXPECT_EQ(ix.read("ktomb"), std::to_string(id) + "|" + t(10, 30) + "|" + hash("rec") + "|c\n");
  char when[24];
  // The attachment entry goes with the key, so no old attachment time is left beside the newer
  // tombstone.
  EXPECT_EQ(katt_lookup(ix.dir().c_str(), id, "c", when, sizeof when), 0);
}

// The key was removed locally at 10:20. A peer's removal at 12:00 finds nothing left to take off,
// and the tombstone keeps its first time.
TEST_F(Merge, DetachOfAnAlreadyRemovedKeyChangesNothing) {
  long id = put("a b", "rec");
  at(10, 20);
  ASSERT_EQ(oru_update(h, id, "-b"), 0);
  std::string ktomb = ix.read("ktomb");
  EXPECT_EQ(oru_merge_detach(h, hash("rec").c_str(), "b", t(12, 0).c_str()), 0);
  EXPECT_EQ(ix.read("ktomb"), ktomb);
}

}  // namespace
