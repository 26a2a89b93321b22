// The steps the next run takes with what an interrupted run left, in their order: held against a
// table written from what each state asks of the run, and against the file operations the run
// then really makes.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "door/pending_work.h"
#include "door/recovery_plan.h"
#include "shared/door_names.h"
#include "shared/fault_injection.h"
#include "tests/test_support.h"

namespace amorada {
namespace {

namespace fs = std::filesystem;
using testing::continuationRecord;
using testing::headerRecord;
using testing::writeFile;

// A step as the table writes it: what is done, to which files.
struct Step {
  StepKind kind;
  std::vector<std::string> files;
  bool operator==(const Step&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Step& step) {
  out << static_cast<int>(step.kind);
  for (const std::string& file : step.files) {
    out << " " << file;
  }
  return out;
}

Step renamed(const char* work, const char* target) {
  return {StepKind::kRename, {work, target}};
}
Step removed(const char* work) {
  return {StepKind::kRemoveWorkFile, {work}};
}
const Step kMarkerRemoved{StepKind::kRemoveMarker, {"AMAINT.PND"}};
const Step kIndexFromStore{StepKind::kWriteIndexFromStore, {"AMSG.INX", "AMSG.DAT"}};
const Step kJoinedIndex{StepKind::kWriteJoinedIndex, {"AMSG.INX"}};
const Step kIndexFilesRebuilt{StepKind::kRebuildIndexFiles, {}};
const Step kStop{StepKind::kStop, {"AMAINT.PND"}};

std::vector<Step> stepsOf(const Recovery& recovery) {
  std::vector<Step> steps;
  for (const RecoveryStep& step : recovery.steps) {
    steps.push_back({step.kind, step.files});
  }
  return steps;
}

// Each state the next run may find, and the steps it must take, in order, from what it must do:
// a backup cut short goes first, whatever else; a recorded change is finished from its first
// step after the record (a work file still there renamed over its file, an index written whole
// from the file it describes), the marker removed, and only then the work files that are no
// part of it; a discarded purge loses its marker before its work files; leftovers without a
// record go before a torn marker; a stop is the last step.
TEST(RecoverySteps, EachStateIsFinishedOrDiscardedInTheOrderItMustBe) {
  const std::string newStore = contentDigest("new store");
  const std::string prepared = contentDigest("prepared index");
  const MessageStamps read{"1 2 160 4.5", "1 3 40 4.5"};
  const std::string purge = messagePurgeDetails(read, newStore, prepared);
  const std::string purgeWithoutIndex = messagePurgeDetails(read, newStore);
  using Standing = MessageFilesAfterPurge::Standing;
  const auto after = [](Standing standing, bool inPlace = false) {
    MessageFilesAfterPurge files;
    files.standing = standing;
    files.indexInPlace = inPlace;
    return std::optional(files);
  };
  struct Row {
    const char* what;
    std::optional<PendingRecord> record;  // with a marker; none: no marker, or a torn one
    ByWorkKind<bool> work;                // AMSG.NEW, AMSG.INX.NEW, AMAST.NEW there
    std::vector<Step> steps;
    // The rest of what the run finds.
    std::function<void(FoundState&)> also = [](FoundState&) {};
  };
  const auto record = [](PendingWork work, std::string details = "") {
    return std::optional(PendingRecord{work, std::move(details)});
  };
  // A purge's files as it recorded them: its new store and prepared index as flushed.
  const auto asRecorded = [&](FoundState& found) {
    found.stamps = read;
    found.workDigest = newStore;
    found.indexWorkDigest = found.workPresent[WorkKind::kIndex] ? prepared : "";
  };
  const std::vector<Row> rows = {
      {"nothing left", std::nullopt, {}, {}},
      {"a backup cut short, nothing else",
       std::nullopt,
       {},
       {{StepKind::kRemoveBackupWork, {"AMAST.DAT"}}},
       [](FoundState& found) { found.backupWorkFiles = {"AMAST.DAT"}; }},
      {"work files and no marker",
       std::nullopt,
       {true, false, true},
       {removed("AMSG.NEW"),
        removed("AMAST.NEW"),
        {StepKind::kRemoveIndexWorkFiles, {"AMINDEX.A.NEW"}}},
       [](FoundState& found) { found.indexWorkFiles = {"AMINDEX.A.NEW"}; }},
      {"a torn marker and its work file",
       std::nullopt,
       {true, false, false},
       {removed("AMSG.NEW"), kMarkerRemoved},
       [](FoundState& found) { found.marker = FoundState::Marker::kTorn; }},
      {"a work file without its target, and a backup cut short",
       std::nullopt,
       {false, false, true},
       {{StepKind::kRemoveBackupWork, {"AMSG.INX"}}, {StepKind::kStop, {"AMAST.NEW"}}},
       [](FoundState& found) {
         found.targetPresent[WorkKind::kUser] = false;
         found.backupWorkFiles = {"AMSG.INX"};
       }},
      {"a marker too large",
       std::nullopt,
       {},
       {kStop},
       [](FoundState& found) {
         found.marker = FoundState::Marker::kTooLarge;
         found.markerBytes = 4096;
       }},
      {"a purge recorded, both its work files whole, a stray beside them",
       record(PendingWork::kMessagePurge, purge),
       {true, true, true},
       {renamed("AMSG.NEW", "AMSG.DAT"), renamed("AMSG.INX.NEW", "AMSG.INX"), kMarkerRemoved,
        removed("AMAST.NEW")},
       asRecorded},
      {"a purge recorded, its prepared index cut short",
       record(PendingWork::kMessagePurge, purge),
       {true, true, false},
       {renamed("AMSG.NEW", "AMSG.DAT"), kIndexFromStore, kMarkerRemoved},
       [&](FoundState& found) {
         asRecorded(found);
         found.indexWorkDigest = contentDigest("prep");
         found.indexDigest = contentDigest("old index");
       }},
      {"a purge recorded without a prepared index (AMSG.INX was missing)",
       record(PendingWork::kMessagePurge, purgeWithoutIndex),
       {true, false, false},
       {renamed("AMSG.NEW", "AMSG.DAT"), kIndexFromStore, kMarkerRemoved},
       asRecorded},
      {"a purge recorded, AMSG.DAT and AMSG.INX changed since",
       record(PendingWork::kMessagePurge, purge),
       {true, true, false},
       {kMarkerRemoved, removed("AMSG.NEW"), removed("AMSG.INX.NEW")},
       [&](FoundState& found) {
         asRecorded(found);
         found.stamps.store = "1 2 240 5.5";
       }},
      {"a purge recorded, its new store in place, its prepared index still to go",
       record(PendingWork::kMessagePurge, purge),
       {false, true, false},
       {renamed("AMSG.INX.NEW", "AMSG.INX"), kMarkerRemoved},
       [&](FoundState& found) {
         asRecorded(found);
         found.afterPurge = after(Standing::kAsLeft);
       }},
      {"a purge recorded, both in place already",
       record(PendingWork::kMessagePurge, purge),
       {false, false, false},
       {kMarkerRemoved},
       [&](FoundState& found) {
         found.indexDigest = prepared;
         found.afterPurge = after(Standing::kAsLeft);
       }},
      {"a purge recorded, its new store in place, then the door wrote",
       record(PendingWork::kMessagePurge, purge),
       {false, true, true},
       {kJoinedIndex, kMarkerRemoved, removed("AMAST.NEW")},
       [&](FoundState& found) {
         asRecorded(found);
         found.afterPurge = after(Standing::kDoorWrote);
       }},
      {"a purge recorded, both in place, then the door wrote, its prepared index left",
       record(PendingWork::kMessagePurge, purge),
       {false, true, false},
       {kMarkerRemoved, removed("AMSG.INX.NEW")},
       [&](FoundState& found) {
         asRecorded(found);
         found.afterPurge = after(Standing::kDoorWrote, true);
       }},
      {"a purge recorded, AMSG.DAT not its new store",
       record(PendingWork::kMessagePurge, purge),
       {},
       {kStop},
       [&](FoundState& found) { found.afterPurge = after(Standing::kNotNewStore); }},
      {"a user purge recorded with its compaction",
       record(PendingWork::kUserPurge),
       {false, false, true},
       {{StepKind::kCompactUsersAgain, {"AMAST.DAT"}}, kIndexFilesRebuilt, kMarkerRemoved}},
      {"a user purge recorded, its compaction in place, a stray",
       record(PendingWork::kUserPurge),
       {true, false, false},
       {kIndexFilesRebuilt, kMarkerRemoved, removed("AMSG.NEW")}},
      {"a user purge recorded, AMAST.DAT missing",
       record(PendingWork::kUserPurge),
       {},
       {kStop},
       [](FoundState& found) { found.userFilePresent = false; }},
      {"an index rebuild recorded",
       record(PendingWork::kIndexRebuild),
       {},
       {kIndexFilesRebuilt, kMarkerRemoved}},
      {"an index conversion recorded, one work file renamed already, one not of it",
       record(PendingWork::kIndexConversion, "amindex.q\r\nAMINDEX.B\r\n"),
       {},
       {{StepKind::kRenameIndexFiles, {"AMINDEX.Q"}},
        kMarkerRemoved,
        {StepKind::kRemoveIndexWorkFiles, {"AMINDEX.Z.NEW"}}},
       [](FoundState& found) {
         found.indexWorkFiles = {"AMINDEX.Q.NEW", "AMINDEX.Z.NEW"};
       }},
      {"an index conversion of another door file",
       record(PendingWork::kIndexConversion, "AMAST.DAT\r\n"),
       {},
       {kStop}},
      {"a restore recorded, both its work files whole",
       record(PendingWork::kRestore, "AMSG.NEW " + newStore + "\r\nAMAST.NEW " + prepared + "\r\n"),
       {true, false, true},
       {renamed("AMSG.NEW", "AMSG.DAT"), renamed("AMAST.NEW", "AMAST.DAT"), kIndexFilesRebuilt,
        kMarkerRemoved},
       [&](FoundState& found) {
         found.restoreDigests = {newStore, "", prepared};
       }},
      {"a restore recorded, AMAST.NEW in place already",
       record(PendingWork::kRestore, "AMSG.NEW " + newStore + "\r\nAMAST.NEW " + prepared + "\r\n"),
       {true, false, false},
       {renamed("AMSG.NEW", "AMSG.DAT"), kIndexFilesRebuilt, kMarkerRemoved},
       [&](FoundState& found) {
         found.restoreDigests = {newStore, "", ""};
       }},
      {"a restore of the store alone, a stray beside it",
       record(PendingWork::kRestore, "AMSG.NEW " + newStore + "\r\n"),
       {true, false, true},
       {renamed("AMSG.NEW", "AMSG.DAT"), kMarkerRemoved, removed("AMAST.NEW")},
       [&](FoundState& found) {
         found.restoreDigests = {newStore, "", "other"};
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FoundState found;
    found.record = row.record;
    found.marker = row.record ? FoundState::Marker::kRecord : FoundState::Marker::kNone;
    found.workPresent = row.work;
    row.also(found);
    const Recovery recovery = planRecovery(found);
    EXPECT_EQ(stepsOf(recovery), row.steps) << stopLine(recovery);
    for (const RecoveryStep& step : recovery.steps) {
      EXPECT_FALSE(stepLine(step).empty());
    }
  }
}

// The file operations a step makes first (after any reading): the test's own reading of what
// each step does to the folder.
std::vector<std::string> operationsOf(const RecoveryStep& step) {
  switch (step.kind) {
    case StepKind::kRename:
      return {"rename " + step.files.at(0)};
    case StepKind::kWriteIndexFromStore:
    case StepKind::kWriteJoinedIndex:
      // Written afresh beside AMSG.INX (whatever stood there goes first), then renamed over it.
      return {"delete AMSG.INX.NEW", "rename AMSG.INX.NEW"};
    case StepKind::kRemoveMarker:
      return {"delete AMAINT.PND"};
    case StepKind::kRemoveWorkFile:
      return {"delete " + step.files.at(0)};
    case StepKind::kRemoveBackupWork:
      return {"delete AMBACKUP/" + step.files.at(0) + ".NEW"};
    default:
      ADD_FAILURE() << "a step no message purge takes: " << stepLine(step);
      return {};
  }
}

class RecoveryStepsRun : public testing::InTemporaryDirectory {};

// The run carries out the very steps planned, in their order, and no other change: the renames
// and deletions it makes, as the fault-injection observer sees them, are those of the steps.
TEST_F(RecoveryStepsRun, TheRunTakesThePlannedStepsOfAMessagePurgeInTheirOrder) {
  const std::string oldStore =
      headerRecord("OLD", "01-01-1992") + headerRecord("KEPT", "06-01-1992");
  const std::string oldIndex = " 1 , 1 ,OLD       \r\n 2 , 2 ,KEPT      \r\n";
  const std::string newStore = headerRecord("KEPT", "06-01-1992") + continuationRecord('c');
  const std::string newIndex = " 1 , 2 ,KEPT      \r\n";
  const std::string doorRecord = headerRecord("DOOR", "06-02-1992");
  const std::string doorLine = " 3 , 3 ,DOOR      \r\n";
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;
    bool recordedNow;  // the record holds the message files' stamps as they stand
    std::string indexAfter;
  };
  const std::vector<Case> cases = {
      {"both work files whole, a stray and a backup cut short beside them",
       {{"AMSG.DAT", oldStore},
        {"AMSG.INX", oldIndex},
        {"AMSG.NEW", newStore},
        {"AMSG.INX.NEW", newIndex},
        {"AMAST.DAT", ""},
        {"AMAST.NEW", ""},
        {"AMBACKUP/AMSG.DAT.NEW", oldStore}},
       true,
       newIndex},
      {"the prepared index cut short",
       {{"AMSG.DAT", oldStore},
        {"AMSG.INX", oldIndex},
        {"AMSG.NEW", newStore},
        {"AMSG.INX.NEW", newIndex.substr(0, 6)}},
       true,
       formatMessageIndex({{1, 2, "KEPT      "}})},
      {"the new store in place, then the door wrote",
       {{"AMSG.DAT", newStore + doorRecord},
        {"AMSG.INX", oldIndex.substr(0, 20) + " 2 , 3 ,KEPT      \r\n" + doorLine},
        {"AMSG.INX.NEW", newIndex},
        {"AMAST.DAT", ""},
        {"AMAST.NEW", ""}},
       false,
       newIndex + doorLine},
      {"the message files changed since the purge read them",
       {{"AMSG.DAT", oldStore},
        {"AMSG.INX", oldIndex},
        {"AMSG.NEW", newStore},
        {"AMSG.INX.NEW", newIndex}},
       false,
       oldIndex},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::emptyCurrentDirectory();
    fs::create_directory("AMBACKUP");
    for (const auto& [name, bytes] : c.files) {
      writeFile(name, bytes);
    }
    // The index the purge read was the old one, of 40 bytes: 20 of them the line of OLD.
    const MessageStamps stamps = c.recordedNow
                                     ? MessageStamps{fileStamp("AMSG.DAT"), fileStamp("AMSG.INX")}
                                     : MessageStamps{"1 2 160 4.5", "1 2 40 4.5"};
    writeFile("AMAINT.PND",
              "message purge\r\n" +
                  messagePurgeDetails(stamps, contentDigest(newStore), contentDigest(newIndex)) +
                  "end\r\n");
    const Recovery planned = planRecovery(observeFolder());
    std::vector<std::string> expected;
    for (const RecoveryStep& step : planned.steps) {
      for (const std::string& operation : operationsOf(step)) {
        expected.push_back(operation);
      }
    }
    std::vector<std::string> made;
    fault_injection::setObserver([&](const char* operation, const std::string& file) {
      const std::string name = operation;
      if (name == "rename" || name == "delete") {
        made.push_back(name + " " + file);
      }
    });
    recoverInterruptedWork("amaint");
    fault_injection::setObserver({});
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(made, expected);
    EXPECT_EQ(testing::readFile("AMSG.INX"), c.indexAfter);
    EXPECT_FALSE(fs::exists("AMAINT.PND"));
  }
}

}  // namespace
}  // namespace amorada
