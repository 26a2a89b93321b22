// What AMSG.INX becomes when an interrupted purge's new store has taken AMSG.DAT's place and the
// door marked messages since: held against what the door really marked, which the generator of
// each case knows and the function does not.
#include "door/recovery_plan.h"

#include <array>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace amorada {
namespace {

using testing::continuationRecord;
using testing::headerRecord;

// A line as AMAINT writes it (the key's ten bytes).
std::string indexLine(int first, int last, const std::string& key) {
  std::string field = key;
  field.resize(10, ' ');
  return " " + std::to_string(first) + " , " + std::to_string(last) + " ," + field + "\r\n";
}

// Random boards: messages of one or two records under few keys (so that keys repeat) or unique
// ones; each too old, marked before the purge or kept; then the door marks some lines of the
// purged index. A mark is carried onto a kept message only when the door marked that message's
// line; with unique keys every such mark is carried.
TEST(RecoveryPlan, TheDoorsMarksSinceAPurgeAreCarriedOnlyOntoTheMessagesTheyWereFor) {
  std::mt19937 random(20261213);
  const std::string stars(10, '*');
  int carried = 0;
  int withheld = 0;
  for (int round = 0; round < 3000; ++round) {
    const bool uniqueKeys = round % 2 == 0;
    const int count = 1 + static_cast<int>(random() % 8);
    std::string readIndex;
    std::string doorIndex;
    std::string newStore;
    std::vector<bool> markedSince;  // of each kept message, in the new store's order
    int next = 1;
    for (int m = 0; m < count; ++m) {
      const int records = 1 + static_cast<int>(random() % 2);
      const std::string key = uniqueKeys ? "K" + std::to_string(m)
                                         : std::string(1, static_cast<char>('A' + random() % 3));
      const auto fate = random() % 3;  // 0 kept, 1 too old, 2 marked before the purge
      const std::string lineKey = fate == 2 ? stars : key;
      const bool doorMarks = fate != 2 && random() % 3 == 0;
      readIndex += indexLine(next, next + records - 1, lineKey);
      doorIndex += indexLine(next, next + records - 1, doorMarks ? stars : lineKey);
      next += records;
      if (fate == 0) {
        newStore += headerRecord(key, "06-01-1992");
        for (int r = 1; r < records; ++r) {
          newStore += continuationRecord('c');
        }
        markedSince.push_back(doorMarks);
      }
    }
    if (newStore.empty()) {
      continue;  // a purge that keeps nothing replaces nothing
    }
    SCOPED_TRACE("round " + std::to_string(round) + "\n" + doorIndex);
    const std::string details = messagePurgeDetails(
        {"1 2 3 4.5", "1 2 " + std::to_string(readIndex.size()) + " 4.5"}, contentDigest(newStore));
    const MessageFilesAfterPurge after =
        messageFilesAfterPurge(details, newStore, doorIndex, "1 2 0 9.9");
    ASSERT_EQ(after.standing, MessageFilesAfterPurge::Standing::kDoorWrote);
    // A purge that removed nothing: the index the door marked is the new store's already.
    const MessageIndex written = parseMessageIndex(after.indexInPlace ? doorIndex : after.index);
    ASSERT_EQ(written.size(), markedSince.size());
    for (std::size_t j = 0; j < written.size(); ++j) {
      if (written[j].isMarkedForRemoval()) {
        EXPECT_TRUE(markedSince[j]) << "message " << j + 1 << " marked, but not by the door";
        ++carried;
      } else if (markedSince[j]) {
        EXPECT_FALSE(uniqueKeys) << "the door's mark on message " << j + 1 << " was dropped";
        ++withheld;
      }
    }
  }
  // Both outcomes occur: the rounds are not all trivial.
  EXPECT_GT(carried, 100);
  EXPECT_GT(withheld, 10);
}

// A restore cut short is finished only with the work files it wrote: each one still there must
// hold the bytes its record names (one gone has taken its file's place), and each line must name
// a work file of a restore with its digest; anything else stops the run naming the file, as does
// a work file whose file is missing unless the restore recorded it (a file it puts back).
TEST(RecoveryPlan, ARestoreIsFinishedOnlyWithTheWorkFilesItRecorded) {
  const std::string store = contentDigest(std::string(160, 's'));
  const std::string users = contentDigest(std::string(387, 'u'));
  const std::string other = contentDigest(std::string(160, 'o'));
  const std::string both = "AMSG.NEW " + store + "\r\nAMAST.NEW " + users + "\r\n";
  // For AMSG.NEW, AMSG.INX.NEW and AMAST.NEW: present, and the digest of the bytes it holds.
  struct Work {
    bool present;
    std::string digest;
  };
  const Work gone{false, ""};
  struct Row {
    const char* what;
    std::string details;
    ByWorkKind<Work> work;
    RecoveryAction action;
    std::string stopsAt;  // the file a stop names
    ByWorkKind<bool> targets = {true, true, true};
  };
  const Row rows[] = {
      {"both work files as written",
       both,
       {{true, store}, gone, {true, users}},
       RecoveryAction::kFinish,
       ""},
      {"AMSG.NEW renamed already", both, {gone, gone, {true, users}}, RecoveryAction::kFinish, ""},
      {"both renamed already", both, {gone, gone, gone}, RecoveryAction::kFinish, ""},
      {"AMSG.NEW holds other bytes",
       both,
       {{true, other}, gone, {true, users}},
       RecoveryAction::kStop,
       "AMSG.NEW"},
      {"AMAST.NEW holds other bytes",
       both,
       {gone, gone, {true, store}},
       RecoveryAction::kStop,
       "AMAST.NEW"},
      {"AMAST.NEW emptied",
       both,
       {gone, gone, {true, contentDigest("")}},
       RecoveryAction::kStop,
       "AMAST.NEW"},
      {"a line naming a door file",
       "AMSG.DAT " + store + "\r\n",
       {gone, gone, gone},
       RecoveryAction::kStop,
       "AMAINT.PND"},
      {"a line without a digest",
       "AMSG.NEW\r\n",
       {{true, store}, gone, gone},
       RecoveryAction::kStop,
       "AMAINT.PND"},
      {"AMAST.DAT missing, put back by the restore",
       both,
       {gone, gone, {true, users}},
       RecoveryAction::kFinish,
       "",
       {true, true, false}},
      {"AMSG.INX missing, its work file not the restore's",
       both,
       {gone, {true, store}, {true, users}},
       RecoveryAction::kStop,
       "AMSG.INX.NEW",
       {true, false, true}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FoundState found;
    found.marker = FoundState::Marker::kRecord;
    found.record = PendingRecord{PendingWork::kRestore, row.details};
    for (const WorkFile& file : kWorkFiles) {
      found.workPresent[file.kind] = row.work[file.kind].present;
      found.restoreDigests[file.kind] = row.work[file.kind].digest;
      found.targetPresent[file.kind] = row.targets[file.kind];
    }
    const Recovery recovery = planRecovery(found);
    EXPECT_EQ(recovery.action, row.action) << stopLine(recovery);
    EXPECT_EQ(recovery.file, row.stopsAt);
  }
}

}  // namespace
}  // namespace amorada
