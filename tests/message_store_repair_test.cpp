// The repair of a message store worked out from its bytes: which messages are taken out, that
// every sound one stays byte for byte in its order, that nothing is lost (what is kept and what
// is taken out are the store's bytes, each once), and when the index is written again with the
// door's removal marks.
#include "maintenance/message_store_repair.h"

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace amorada {
namespace {

using testing::continuationRecord;
using testing::headerRecord;

const std::string kA = headerRecord("A", "01-02-1992") + continuationRecord('a');
const std::string kB = headerRecord("B", "01-03-1992");
const std::string kC =
    headerRecord("C", "01-04-1992") + continuationRecord('c') + continuationRecord('d');
const std::string kOdd = "99999" + std::string(75, 'x');  // a record of no known kind
const std::string kOrphan = continuationRecord('o');

FoundMessageIndex indexOf(const std::string& text) {
  return readFoundMessageIndex(text);
}

TEST(MessageStoreRepair, TakesOutDamagedMessagesAndKeepsEverySoundOneInOrder) {
  struct Case {
    const char* what;
    std::string store;
    std::string kept;
    std::string takenOut;
    long damaged;
  } const cases[] = {
      {"a sound store", kA + kB + kC, kA + kB + kC, "", 0},
      {"continuations before the first header", kOrphan + kOrphan + kA + kB, kA + kB,
       kOrphan + kOrphan, 1},
      {"a record of no kind inside a message", kA + kB + kOdd + kC, kA + kC, kB + kOdd, 1},
      {"a record of no kind first", kOdd + kA, kA, kOdd, 1},
      {"two damaged messages apart", kA + kOdd + kB + kC + kOdd, kB, kA + kOdd + kC + kOdd, 2},
      {"a piece at the end", kA + kB + "xyz", kA + kB, "xyz", 0},
      {"damage and a piece", kOrphan + kA + "p", kA, kOrphan + "p", 1},
      {"nothing sound", kOrphan + kOdd, "", kOrphan + kOdd, 1},
      {"an empty store", "", "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const MessageStoreRepair repair = planMessageStoreRepair(c.store, {});
    EXPECT_EQ(repair.store, c.kept);
    EXPECT_EQ(repair.takenOut, c.takenOut);
    EXPECT_EQ(repair.damagedMessages, c.damaged);
    EXPECT_EQ(repair.storeChanges, c.kept != c.store);
    // What is kept scans as the door reads a store, and indexes each message kept.
    const StoreScan scan = scanMessageRecords(repair.store);
    EXPECT_EQ(scan.damage, nullptr);
    EXPECT_EQ(repair.index, scan.index);
  }
}

TEST(MessageStoreRepair, WritesTheIndexOnlyWhenItDoesNotCoverEachMessageExactly) {
  const std::string store = kA + kB + kC;  // records 1-2, 3, 4-6
  struct Case {
    const char* what;
    std::optional<std::string> index;  // nullopt: missing
    bool writes;
    std::string written;  // when it writes
  } const cases[] = {
      {"an index that tiles the store", " 1 , 2 ,A\r\n 3 , 3 ,B\r\n 4 , 6 ,C\r\n", false, ""},
      {"the same entries in another order", " 4 , 6 ,C\r\n 1 , 2 ,A\r\n 3 , 3 ,B\r\n", false, ""},
      {"a missing index", std::nullopt, true,
       " 1 , 2 ,A         \r\n 3 , 3 ,B         \r\n 4 , 6 ,C         \r\n"},
      {"an entry past the end", " 1 , 2 ,A\r\n 3 , 3 ,B\r\n 4 , 9 ,C\r\n", true, ""},
      {"an entry cut short", " 1 , 2 ,A\r\n 3 , 3 ,B\r\n 4 , 5 ,C\r\n", true, ""},
      {"a message left out", " 1 , 2 ,A\r\n 4 , 6 ,C\r\n", true, ""},
      {"a line the purge cannot read", " 1 , 2 ,A\r\n 3 , x ,B\r\n 4 , 6 ,C\r\n", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const MessageStoreRepair repair =
        planMessageStoreRepair(store, c.index ? indexOf(*c.index) : FoundMessageIndex{});
    EXPECT_FALSE(repair.storeChanges);
    EXPECT_EQ(repair.indexChanges, c.writes);
    if (!c.written.empty()) {
      EXPECT_EQ(formatMessageIndex(repair.index), c.written);
    }
  }
}

TEST(MessageStoreRepair, KeepsTheDoorsRemovalMarkWhereTheEntryStillCoversItsMessage) {
  // A (1-2) is damaged; B (3) is marked; C (4-6) marked by an entry that covers it only in part;
  // the line of a fourth mark cannot be read.
  const std::string store = headerRecord("A", "01-02-1992") + kOdd + kB + kC;
  const FoundMessageIndex index = indexOf(
      " 1 , 2 ,**********\r\n 3 , 3 ,**********\r\n 4 , 5 ,**********\r\n x , 6 ,**********\r\n");
  EXPECT_FALSE(index.readable);
  const MessageStoreRepair repair = planMessageStoreRepair(store, index);
  EXPECT_EQ(repair.store, kB + kC);
  ASSERT_EQ(repair.index.size(), 2u);
  EXPECT_TRUE(repair.index[0].isMarkedForRemoval());   // B, now record 1
  EXPECT_FALSE(repair.index[1].isMarkedForRemoval());  // C: its entry did not cover it
  EXPECT_EQ(repair.marksKept, 1);
  EXPECT_EQ(repair.index[1].firstRecord, 2);
  EXPECT_EQ(repair.index[1].lastRecord, 4);
}

TEST(MessageStoreRepair, RefusesAStoreLargerThanTheDoorNumbers) {
  const std::string store(static_cast<std::size_t>(MessageFile::kMostRecords + 1) * 80, ' ');
  EXPECT_THROW(planMessageStoreRepair(store, {}), std::length_error);
}

}  // namespace
}  // namespace amorada
