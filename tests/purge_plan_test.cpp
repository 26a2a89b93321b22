// The purges' plans, worked out from bytes alone: each message's fate, the records the new store
// takes, and why a purge would replace nothing; for users, whether there is a compaction and who
// leaves with it.
#include <string>
#include <vector>

#include "door/message_purge_plan.h"
#include "door/user_purge_plan.h"
#include "tests/test_support.h"

namespace amorada {
namespace {

using testing::continuationRecord;
using testing::headerRecord;
using testing::makeUser;

constexpr const char* kToday = "01-28-1992";
constexpr const char* kRecent = "01-18-1992";  // 10 days old
constexpr const char* kOld = "12-01-1991";     // 58 days old
// Ten asterisks as an index key mark the entry the door marked for removal; it becomes
// kMarkedForRemoval without its date being looked at.
const std::string kMark(10, '*');

using Fate = MessageFate;
using Stop = MessagePurgeStop;

// A store of one recent message as long as the door allows: a header and 32766 continuations.
std::string fullStore() {
  std::string store = headerRecord("BIG", kRecent);
  for (int i = 1; i < MessageFile::kMostRecords; ++i) {
    store += continuationRecord('c');
  }
  return store;
}

// Worked cases: in the second row NEW (records 5-6) and the following ONE (record 7) are adjacent,
// so they form the run {5, 3}, and the new index places ONE at 1, NEW at 2 and ONE again at 4. In
// the last row 32766 records from entry 0 plus 2 from entry 2 make 32768, past the limit of 32767,
// so tooManyAt is 2 and the fourth entry is never dated.
TEST(MessagePurgePlan, FatesKeptRecordsAndWhereThePurgeStops) {
  // Records 1-3: an old message; 4: one the door marked; 5-6: a recent one; 7: recent, alone;
  // 8: a record of neither kind; 9: a continuation dated like a header.
  const std::string store = headerRecord("OLD", kOld) + continuationRecord('a') +
                            continuationRecord('b') + headerRecord("MRK", kRecent) +
                            headerRecord("NEW", kRecent) + continuationRecord('c') +
                            headerRecord("ONE", kRecent) + std::string(80, 'x') +
                            continuationRecord('d').replace(70, 10, kRecent);
  // fates follows the index entry by entry; kept lists runs as (first record, count); tooManyAt is
  // the zero-based entry where the record limit is passed; todayAsked counts calls to the date
  // function, which marked entries do not make.
  struct Case {
    const char* what;
    std::string store;
    MessageIndex index;
    std::vector<Fate> fates;
    int todayAsked;
    std::vector<KeptRecords> kept;
    Stop stop;
    std::size_t tooManyAt;
    const char* damage;
    std::vector<std::int16_t> newFirsts;  // the new index's first records
  } const cases[] = {
      {"kept, marked and too old",
       store,
       {{1, 3, "OLD"}, {4, 4, kMark}, {5, 6, "NEW"}},
       {Fate::kTooOld, Fate::kMarkedForRemoval, Fate::kKept},
       2,
       {{5, 2}},
       Stop::kNone,
       0,
       nullptr,
       {1}},
      {"adjacent messages are one run, others follow in the index's order",
       store,
       {{7, 7, "ONE"}, {5, 6, "NEW"}, {7, 7, "ONE"}},
       {Fate::kKept, Fate::kKept, Fate::kKept},
       3,
       {{7, 1}, {5, 3}},
       Stop::kNone,
       0,
       nullptr,
       {1, 2, 4}},
      {"nothing kept",
       store,
       {{1, 3, "OLD"}, {4, 4, kMark}},
       {Fate::kTooOld, Fate::kMarkedForRemoval},
       1,
       {},
       Stop::kNothingKept,
       0,
       nullptr,
       {}},
      {"an empty index keeps nothing", store, {}, {}, 0, {}, Stop::kNothingKept, 0, nullptr, {}},
      // Kept, so the files are replaced, but it brings no record: the new store is empty.
      {"an entry that ends before it begins",
       store,
       {{7, 6, "ONE"}, {1, 3, "OLD"}},
       {Fate::kKept, Fate::kTooOld},
       2,
       {},
       Stop::kNone,
       0,
       nullptr,
       {}},
      // Outside the store the header reads as zero bytes: a blank date, older than any limit.
      {"an entry past the end of the store",
       store,
       {{40, 41, "GONE"}},
       {Fate::kTooOld},
       1,
       {},
       Stop::kNothingKept,
       0,
       nullptr,
       {}},
      {"a record of neither kind in the new store",
       store,
       {{7, 8, "ONE"}},
       {Fate::kKept},
       1,
       {{7, 2}},
       Stop::kDamagedStore,
       0,
       kInvalidMessageType,
       {}},
      {"a message running past the end of the store",
       store,
       {{7, 10, "ONE"}},
       {Fate::kKept},
       1,
       {{7, 4}},
       Stop::kDamagedStore,
       0,
       kInvalidMessageType,
       {}},
      {"a new store that begins with no header",
       store,
       {{9, 9, "CONT"}, {5, 6, "NEW"}},
       {Fate::kKept, Fate::kKept},
       2,
       {{9, 1}, {5, 2}},
       Stop::kDamagedStore,
       0,
       kFirstRecordNotValid,
       {}},
      {"exactly 32767 records",
       fullStore(),
       {{1, 32767, "BIG"}},
       {Fate::kKept},
       1,
       {{1, 32767}},
       Stop::kNone,
       0,
       nullptr,
       {1}},
      // The entries after the one that passes the limit are not looked at.
      {"the limit passed at the third entry",
       fullStore(),
       {{1, 32766, "BIG"}, {4, 4, kMark}, {1, 2, "BIG"}, {1, 1, "BIG"}},
       {Fate::kKept, Fate::kMarkedForRemoval, Fate::kKept},
       2,
       {{1, 32766}},
       Stop::kTooManyRecords,
       2,
       nullptr,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int asked = 0;
    // Planned with a 30-day limit: kOld, 58 days before kToday, is too old, while kRecent, 10 days
    // before, is not.
    const MessagePurgePlan plan = planMessagePurge(
        c.index, c.store,
        [&] {
          ++asked;
          return std::string(kToday);
        },
        30);
    EXPECT_EQ(plan.fates, c.fates);
    EXPECT_EQ(asked, c.todayAsked);
    EXPECT_EQ(plan.kept, c.kept);
    EXPECT_EQ(plan.stop, c.stop);
    // tooManyAt means something only when the plan stopped at the record limit.
    if (c.stop == Stop::kTooManyRecords) {
      EXPECT_EQ(plan.tooManyAt, c.tooManyAt);
    }
    // damage names which check failed: a record of neither kind (record 8 of x's, or record 10
    // past the nine-record store, read as zero bytes), or a new store whose first record is a
    // continuation.
    if (c.damage == nullptr) {
      EXPECT_EQ(plan.damage, nullptr);
    } else {
      ASSERT_NE(plan.damage, nullptr);
      EXPECT_STREQ(plan.damage, c.damage);
    }
    // The new index is compared only for plans not stopped by damage or the limit; the other cases
    // leave newFirsts empty and unchecked.
    if (c.stop == Stop::kNone || c.stop == Stop::kNothingKept) {
      std::vector<std::int16_t> firsts;
      for (const MessageIndexEntry& entry : plan.newIndex) {
        firsts.push_back(entry.firstRecord);
      }
      EXPECT_EQ(firsts, c.newFirsts);
    }
  }
}

TEST(MessagePurgePlan, CountsAndTheNewIndexFollowTheKeptRecords) {
  const std::string store = headerRecord("OLD", kOld) + headerRecord("MRK", kRecent) +
                            headerRecord("NEW", kRecent) + continuationRecord('c') +
                            headerRecord("OLD2", kOld);
  const MessagePurgePlan plan = planMessagePurge(
      {{1, 1, "OLD"}, {2, 2, kMark}, {3, 4, "NEW"}, {5, 5, "OLD2"}}, store,
      [] { return std::string(kToday); }, 30);
  // OLD and OLD2 are both too old, so purged counts 2, while MRK counts as marked; only NEW's two
  // records are kept.
  EXPECT_EQ(plan.purged, 2);
  EXPECT_EQ(plan.marked, 1);
  EXPECT_EQ(plan.keptRecordCount, 2);
  EXPECT_EQ(plan.newIndex, (MessageIndex{{1, 2, "NEW       "}}));
  // Records are 80 bytes, so NEW's records 3 and 4 start at offset 2 * 80 = 160 and span 160
  // bytes.
  EXPECT_EQ(keptRecordBytes(plan.kept, store), store.substr(160, 160));
}

TEST(MessagePurgePlan, RecordsTheStoreDoesNotHoldAreZeroBytes) {
  const std::string a = headerRecord("A", kRecent);
  const std::string b = continuationRecord('b');
  const std::string store = a + b + "piece";  // a piece of a record at the end is no record
  const std::string zero(80, '\0');
  // Each run yields count records from first, in the order of the runs and repeated as given;
  // records 0 and below, record 3 (the five-byte piece) and any past it come out as 80 zero bytes.
  // For {-1, 5}: records -1 and 0 are zero, 1 and 2 are a and b, 3 is zero.
  struct Case {
    std::vector<KeptRecords> kept;
    std::string bytes;
  } const cases[] = {
      {{{1, 2}}, a + b},
      {{{0, 2}}, zero + a},
      {{{-3, 2}}, zero + zero},
      {{{2, 3}}, b + zero + zero},
      {{{5, 1}}, zero},
      {{{-1, 5}}, zero + zero + a + b + zero},
      {{{2, 1}, {1, 1}, {2, 1}}, b + a + b},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kept.front().first);
    EXPECT_EQ(keptRecordBytes(c.kept, store), c.bytes);
  }
  // messageRecordAt reads the same way: record 2 gives the continuation's kind field, while the
  // piece at record 3 and record 0 give five zero bytes.
  EXPECT_EQ(messageRecordAt(store, 2).recordKind(), "11111");
  EXPECT_EQ(messageRecordAt(store, 3).recordKind(), std::string(5, '\0'));
  EXPECT_EQ(messageRecordAt(store, 0).recordKind(), std::string(5, '\0'));
}

TEST(UserPurgePlan, ACompactionOnlyWhenAUserIsMarkedInTheRun) {
  const UserRecord recent = makeUser({.lastDateOn = "01-20-1992"});
  const UserRecord old = makeUser({.lastDateOn = "12-01-1991"});
  const UserRecord deleted = makeUser({.lastDateOn = "01-27-1992", .deletedFlag = 'Y'});
  const UserRecord oldDeleted = makeUser({.lastDateOn = "12-01-1991", .deletedFlag = 'Y'});
  // markedEarlier stands for users marked earlier in the same run; removed lists the one-based
  // positions the compaction drops, the ones marked before plus those too old.
  struct Case {
    const char* what;
    std::vector<UserRecord> records;
    std::int64_t markedEarlier;
    long tooOld;
    long markedBefore;
    bool compacts;
    std::vector<int> removed;
  } const cases[] = {
      {"a user too old takes the ones marked before with him",
       {recent, old, deleted, recent},
       0,
       1,
       1,
       true,
       {2, 3}},
      {"nobody too old: the marked stay", {recent, deleted, recent}, 0, 0, 1, false, {}},
      {"nobody too old, but marked earlier in the run", {recent, deleted}, 2, 0, 1, true, {2}},
      {"a user marked already and too old is marked again",
       {oldDeleted, recent},
       0,
       1,
       1,
       true,
       {1}},
      {"no users", {}, 0, 0, 0, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int asked = 0;
    // In the first row old (12-01-1991) is 58 days before kToday, past the limit of 30, so it is
    // too old; deleted, flagged 'Y', counts as marked before; the compaction drops positions 2 and
    // 3. In the second row the same marked user stays, since nothing brings a compaction.
    const UserPurgePlan plan = planUserPurge(
        c.records,
        [&] {
          ++asked;
          return std::string(kToday);
        },
        30, c.markedEarlier);
    // Today is asked once per record, marked or not, and never for an empty file.
    EXPECT_EQ(asked, static_cast<int>(c.records.size()));
    EXPECT_EQ(plan.tooOld, c.tooOld);
    EXPECT_EQ(plan.markedBefore, c.markedBefore);
    EXPECT_EQ(plan.compacts, c.compacts);
    EXPECT_EQ(plan.removed, c.removed);
  }
}

}  // namespace
}  // namespace amorada
