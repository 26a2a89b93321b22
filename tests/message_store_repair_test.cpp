// The repair of a message store worked out from its bytes: which records are taken out, that
// every sound message stays byte for byte in its order, that nothing is lost (what is kept and
// what is taken out are the store's bytes, each once), and when the index is written again with
// the door's removal marks.
#include "door/message_store_repair.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

FoundMessageIndex indexOf(const std::string& text) {
  return readFoundMessageIndex(text);
}

// A store drawn as letters, one a record: H a header keyed Mn (n its record number), C a
// continuation, X a record of no known kind ("99999"), Z four zeros and a blank, which is no kind
// either. Each record's own bytes are filled with a letter of its number, so records can be told
// apart wherever they end up.
std::string recordOf(char kind, int n) {
  const char fill = static_cast<char>('a' + n);
  switch (kind) {
    case 'H':
      return headerRecord("M" + std::to_string(n), "01-02-1992", fill);
    case 'C':
      return continuationRecord(fill);
    case 'X':
      return "99999" + std::string(75, fill);
    default:
      return "0000 " + std::string(75, fill);
  }
}

std::string storeOf(std::string_view kinds) {
  std::string store;
  for (std::size_t j = 0; j < kinds.size(); ++j) {
    store += recordOf(kinds[j], static_cast<int>(j + 1));
  }
  return store;
}

// Records of that store by number, in the order given.
std::string recordsOf(std::string_view kinds, const std::vector<int>& numbers) {
  std::string records;
  for (const int n : numbers) {
    records += recordOf(kinds[static_cast<std::size_t>(n - 1)], n);
  }
  return records;
}

// An index line as the purge writes it.
std::string line(int first, int last, std::string key) {
  key.resize(10, ' ');
  return " " + std::to_string(first) + " , " + std::to_string(last) + " ," + key + "\r\n";
}

const std::string kMark = "**********";

TEST(MessageStoreRepair, KeepsEverySoundMessageAndTakesOutOnlyWhatBelongsToNone) {
  struct Case {
    const char* what;
    std::string kinds;
    std::optional<std::string> index;  // nullopt: no AMSG.INX
    std::vector<int> kept;             // the old records in the new store, in order
    std::vector<int> takenOut;         // the old records taken out, in order
    long places;                       // runs of records taken out
    std::string written;               // the new AMSG.INX
  } const cases[] = {
      {"a record of no kind right after a sound message the index delimits",
       "HCCXH",
       line(1, 3, "M1") + line(5, 5, "M5"),
       {1, 2, 3, 5},
       {4},
       1,
       line(1, 3, "M1") + line(4, 4, "M5")},
      {"the same message marked by the door",
       "HCCXH",
       line(1, 3, kMark) + line(4, 4, "X") + line(5, 5, "M5"),
       {1, 2, 3, 5},
       {4},
       1,
       line(1, 3, kMark) + line(4, 4, "M5")},
      {"the same without an index",
       "HCCXH",
       std::nullopt,
       {1, 2, 3, 5},
       {4},
       1,
       line(1, 3, "M1") + line(4, 4, "M5")},
      {"a record of no kind right after a header, continuations after it",
       "HXCCH",
       std::nullopt,
       {1, 5},
       {2, 3, 4},
       1,
       line(1, 1, "M1") + line(2, 2, "M5")},
      {"an entry over a message and the damage after it: its mark stays off",
       "HCXCH",
       line(1, 4, kMark) + line(5, 5, "M5"),
       {1, 2, 5},
       {3, 4},
       1,
       line(1, 2, "M1") + line(3, 3, "M5")},
      {"an entry over part of a message: the continuations after it stay with their header",
       "HCCCH",
       line(1, 3, kMark) + line(5, 5, "M5"),
       {1, 2, 3, 4, 5},
       {},
       0,
       line(1, 4, "M1") + line(5, 5, "M5")},
      {"an entry over two messages",
       "HCHC",
       line(1, 4, kMark),
       {1, 2, 3, 4},
       {},
       0,
       line(1, 2, "M1") + line(3, 4, "M3")},
      {"an entry past the end", "HCX", line(1, 9, kMark), {1, 2}, {3}, 1, line(1, 2, "M1")},
      {"records of no kind in a row, a continuation after them",
       "HXZCHC",
       std::nullopt,
       {1, 5, 6},
       {2, 3, 4},
       1,
       line(1, 1, "M1") + line(2, 3, "M5")},
      {"continuations before the first header",
       "CCHC",
       std::nullopt,
       {3, 4},
       {1, 2},
       1,
       line(1, 2, "M3")},
      {"a record of no kind first", "XCH", std::nullopt, {3}, {1, 2}, 1, line(1, 1, "M3")},
      {"a record of no kind last", "HCX", line(1, 2, "M1"), {1, 2}, {3}, 1, line(1, 2, "M1")},
      {"damage in two places",
       "HXHCXCH",
       line(1, 1, kMark) + line(3, 6, kMark) + line(7, 7, kMark),
       {1, 3, 4, 7},
       {2, 5, 6},
       2,
       line(1, 1, kMark) + line(2, 3, "M3") + line(4, 4, kMark)},
      {"nothing sound", "CXC", std::nullopt, {}, {1, 2, 3}, 1, ""},
      {"a sound store and its index",
       "HCHHCC",
       line(1, 2, "M1") + line(3, 3, kMark) + line(4, 6, "M4"),
       {1, 2, 3, 4, 5, 6},
       {},
       0,
       line(1, 2, "M1") + line(3, 3, kMark) + line(4, 6, "M4")},
      {"an empty store", "", std::nullopt, {}, {}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string store = storeOf(c.kinds);
    for (const std::string piece : {"", "pq"}) {  // a piece at the end is taken out last
      const MessageStoreRepair repair =
          planMessageStoreRepair(store + piece, c.index ? indexOf(*c.index) : FoundMessageIndex{});
      EXPECT_EQ(repair.store, recordsOf(c.kinds, c.kept));
      EXPECT_EQ(repair.takenOut, recordsOf(c.kinds, c.takenOut) + piece);
      EXPECT_EQ(repair.recordsTakenOut, static_cast<std::int64_t>(c.takenOut.size()));
      EXPECT_EQ(repair.damagedRuns, c.places);
      EXPECT_EQ(repair.storeChanges, !c.takenOut.empty() || !piece.empty());
      EXPECT_EQ(formatMessageIndex(repair.index), c.written);
    }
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
  // A (1) is followed by a record of no kind, which its marked entry covers too; B (3) is marked;
  // C (4-6) marked by an entry that covers it only in part; the line of a fourth mark cannot be
  // read.
  const std::string store = headerRecord("A", "01-02-1992") + kOdd + kB + kC;
  const FoundMessageIndex index = indexOf(
      " 1 , 2 ,**********\r\n 3 , 3 ,**********\r\n 4 , 5 ,**********\r\n x , 6 ,**********\r\n");
  EXPECT_FALSE(index.readable);
  const MessageStoreRepair repair = planMessageStoreRepair(store, index);
  EXPECT_EQ(repair.store, headerRecord("A", "01-02-1992") + kB + kC);
  EXPECT_EQ(repair.takenOut, kOdd);
  ASSERT_EQ(repair.index.size(), 3u);
  EXPECT_FALSE(repair.index[0].isMarkedForRemoval());  // A: its entry covered the damage too
  EXPECT_TRUE(repair.index[1].isMarkedForRemoval());   // B, now record 2
  EXPECT_FALSE(repair.index[2].isMarkedForRemoval());  // C: its entry did not cover it
  EXPECT_EQ(repair.marksKept, 1);
  EXPECT_EQ(repair.index[2].firstRecord, 3);
  EXPECT_EQ(repair.index[2].lastRecord, 5);
}

// A changed message as the tests below write it: "old first-last KEY -> new first-last: taken
// out, past the end, in other messages".
std::string described(const ChangedMessage& m) {
  std::string key = m.key;
  key.erase(key.find_last_not_of(' ') + 1);
  return std::to_string(m.oldFirst) + "-" + std::to_string(m.oldLast) + " " + key + " -> " +
         std::to_string(m.newFirst) + "-" + std::to_string(m.newLast) + ": " +
         std::to_string(m.recordsTakenOut) + " out, " + std::to_string(m.recordsMissing) +
         " missing, " + std::to_string(m.recordsElsewhere) + " elsewhere";
}

std::vector<std::string> described(const std::vector<ChangedMessage>& messages) {
  std::vector<std::string> texts;
  for (const ChangedMessage& m : messages) {
    texts.push_back(described(m));
  }
  return texts;
}

// What the report is told, worked out by hand from the drawn store and the old index: each
// message the index named that is now shorter than its line or taken out, where its records
// went, and the index lines that go and come.
TEST(MessageStoreRepair, TellsWhatBecameOfEachMessageAndIndexLine) {
  struct Case {
    const char* what;
    std::string kinds;
    std::size_t storeBytes;  // the store cut to this many bytes
    std::string index;
    std::vector<std::string> shortened;
    std::vector<std::string> takenOut;
    std::string dropped;
    std::string added;
  } const cases[] = {
      {"a store cut in the middle of a record, the index naming the cut message and two past "
       "the end",
       "HCHCC",
       3 * 80 + 40,
       line(1, 2, "M1") + line(3, 5, "M3") + line(6, 7, "M6") + line(8, 8, "M8"),
       {"3-5 M3 -> 3-3: 1 out, 1 missing, 0 elsewhere"},
       {},
       line(3, 5, "M3") + line(6, 7, "M6") + line(8, 8, "M8"),
       line(3, 3, "M3")},
      {"a message whose header was cut",
       "HCH",
       2 * 80 + 30,
       line(1, 2, "M1") + line(3, 3, "M3"),
       {},
       {"3-3 M3 -> 0-0: 1 out, 0 missing, 0 elsewhere"},
       line(3, 3, "M3"),
       ""},
      {"an entry whose first record is damaged",
       "HCXCH",
       5 * 80,
       line(1, 2, "M1") + line(3, 4, "K3") + line(5, 5, "M5"),
       {},
       {"3-4 K3 -> 0-0: 2 out, 0 missing, 0 elsewhere"},
       line(3, 4, "K3") + line(5, 5, "M5"),
       line(3, 3, "M5")},
      {"an entry over two messages, both kept",
       "HCHC",
       4 * 80,
       line(1, 4, kMark),
       {"1-4 ********** -> 1-2: 0 out, 0 missing, 2 elsewhere"},
       {},
       line(1, 4, kMark),
       line(1, 2, "M1") + line(3, 4, "M3")},
      {"a sound store and its index",
       "HCH",
       3 * 80,
       line(1, 2, "M1") + line(3, 3, kMark),
       {},
       {},
       "",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const MessageStoreRepair repair =
        planMessageStoreRepair(storeOf(c.kinds).substr(0, c.storeBytes), indexOf(c.index));
    EXPECT_EQ(described(repair.shortened), c.shortened);
    EXPECT_EQ(described(repair.messagesTakenOut), c.takenOut);
    EXPECT_EQ(formatMessageIndex(repair.linesDropped), c.dropped);
    EXPECT_EQ(formatMessageIndex(repair.linesAdded), c.added);
  }
}

TEST(MessageStoreRepair, RefusesAStoreLargerThanTheDoorNumbers) {
  const std::string store(static_cast<std::size_t>(MessageFile::kMostRecords + 1) * 80, ' ');
  EXPECT_THROW(planMessageStoreRepair(store, {}), std::length_error);
}

}  // namespace
}  // namespace amorada
