// The steps of a recovery: how a recorded change is finished, which work files are left over,
// and the line that says each step. planRecovery (recovery_plan.cpp) puts them in order,
// carryOutSteps (pending_work.cpp) takes them.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "door/door_files.h"
#include "door/index_files.h"
#include "door/recovery_plan.h"
#include "door/restore.h"
#include "shared/ascii_case.h"
#include "shared/door_file_trust.h"
#include "shared/door_names.h"
#include "shared/report_text.h"

namespace amorada {
namespace {

// "A", "A and B", "A, B and C".
std::string listed(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + escapedForReport(names[i]);
  }
  return text;
}

RecoveryStep rename(WorkKind kind) {
  const WorkFile& file = workFile(kind);
  return {StepKind::kRename, {file.name, file.target}, ""};
}

const RecoveryStep kRemoveMarker{StepKind::kRemoveMarker, {kPendingWorkName}, ""};

// The door's lines and marks that the new store's index takes in.
std::string doorWrote(const MessageFilesAfterPurge& after) {
  std::string text =
      plural(static_cast<long long>(after.doorMessages), "message", "messages") + " the door added";
  if (after.marksCarried > 0) {
    text += ", " +
            plural(static_cast<long long>(after.marksCarried), "removal mark", "removal marks") +
            " it made on messages the purge kept";
  }
  return text;
}

std::vector<RecoveryStep> messagePurgeSteps(const PendingRecord& record, const FoundState& found) {
  using Standing = MessageFilesAfterPurge::Standing;
  std::vector<RecoveryStep> steps;
  if (found.workPresent[WorkKind::kStore]) {
    // The new store was flushed, with the old one's permissions, before the purge was recorded.
    steps.push_back(rename(WorkKind::kStore));
  } else if (!found.afterPurge || found.afterPurge->standing == Standing::kNotNewStore ||
             found.afterPurge->standing == Standing::kCannotJoin) {
    // Planned to be finished, then changed: the door wrote meanwhile.
    return {{StepKind::kStop,
             {kPendingWorkName},
             "message purge: AMSG.DAT or AMSG.INX changed while an interrupted purge was being "
             "finished; nothing was changed, run amcheck"}};
  } else if (found.afterPurge->standing == Standing::kDoorWrote) {
    // It took AMSG.DAT's place in a run cut short, and the door wrote since.
    if (!found.afterPurge->indexInPlace) {
      steps.push_back(
          {StepKind::kWriteJoinedIndex, {kMessageIndexName}, doorWrote(*found.afterPurge)});
    }
    steps.push_back(kRemoveMarker);
    return steps;
  }
  // The index the purge prepared, while it holds the bytes the record names; else AMSG.INX is
  // written from the store, unless it is that index already.
  const std::string prepared = recordedValue(record.details, kMessageIndexWorkName);
  if (!prepared.empty() && found.workPresent[WorkKind::kIndex] &&
      found.indexWorkDigest == prepared) {
    steps.push_back(rename(WorkKind::kIndex));
  } else if (prepared.empty() || found.indexDigest != prepared) {
    steps.push_back({StepKind::kWriteIndexFromStore, {kMessageIndexName, kMessageStoreName}, ""});
  }
  steps.push_back(kRemoveMarker);
  return steps;
}

// The spelling on disk of amixcvrt's work file for the index file `target`, among those found
// (as the door's name rule finds it); nullopt when there is none. Several spellings, none of them
// exact, give the first: the rename refuses them.
std::optional<std::string> indexWorkFileThere(const FoundState& found, const std::string& target) {
  const std::string work = indexWorkFileName(target);
  std::vector<std::string_view> spellings;
  for (const std::string& name : found.indexWorkFiles) {
    if (equalIgnoringCase(name, work)) {
      spellings.push_back(name);
    }
  }
  if (spellings.empty()) {
    return std::nullopt;
  }
  return std::string(spellings[chooseSpelling(spellings, work).value_or(0)]);
}

std::vector<RecoveryStep> indexConversionSteps(const PendingRecord& record,
                                               const FoundState& found) {
  // The names as they stood on disk when the change was recorded, each found again through the
  // door's name rule. A work file that is gone has taken its place already. A line that is not
  // one of the door's index files is never renamed over (the plan stops at it).
  std::vector<std::string> targets;
  for (const std::string_view line : detailLines(record.details)) {
    const std::string target = upperCased(std::string(line));
    if (!line.empty() && isDoorIndexFileName(line) && indexWorkFileThere(found, target)) {
      targets.push_back(target);
    }
  }
  std::vector<RecoveryStep> steps;
  if (!targets.empty()) {
    steps.push_back({StepKind::kRenameIndexFiles, targets, ""});
  }
  steps.push_back(kRemoveMarker);
  return steps;
}

std::vector<RecoveryStep> restoreSteps(const PendingRecord& record, const FoundState& found) {
  std::vector<RecoveryStep> steps;
  bool userFile = false;
  for (const RestoredWorkFile& restored : restoredWorkFiles(record.details)) {
    const auto file = std::find_if(kWorkFiles.begin(), kWorkFiles.end(), [&](const WorkFile& work) {
      return restored.name == work.name;
    });
    if (file == kWorkFiles.end()) {
      continue;  // the plan stops at a record naming another file
    }
    userFile = userFile || file->kind == WorkKind::kUser;
    // One that is gone has taken its file's place already.
    if (found.workPresent[file->kind]) {
      steps.push_back(rename(file->kind));
    }
  }
  if (userFile) {
    steps.push_back({StepKind::kRebuildIndexFiles, {}, ""});
  }
  steps.push_back(kRemoveMarker);
  return steps;
}

}  // namespace

std::vector<RecoveryStep> finishingSteps(const PendingRecord& record, const FoundState& found) {
  switch (record.work) {
    case PendingWork::kMessagePurge:
      return messagePurgeSteps(record, found);
    case PendingWork::kUserPurge: {
      std::vector<RecoveryStep> steps;
      // The door may have changed AMAST.DAT since: the compaction is made again from it.
      if (found.workPresent[WorkKind::kUser]) {
        steps.push_back({StepKind::kCompactUsersAgain, {UserMasterFile::kName}, ""});
      }
      steps.push_back({StepKind::kRebuildIndexFiles, {}, ""});
      steps.push_back(kRemoveMarker);
      return steps;
    }
    case PendingWork::kIndexRebuild:
      break;
    case PendingWork::kIndexConversion:
      return indexConversionSteps(record, found);
    case PendingWork::kRestore:
      return restoreSteps(record, found);
  }
  return {{StepKind::kRebuildIndexFiles, {}, ""}, kRemoveMarker};
}

std::vector<RecoveryStep> strayWorkFileSteps(const std::vector<RecoveryStep>& finishing,
                                             const FoundState& found) {
  // The work files the steps take: a rename's, AMSG.INX.NEW for an index written through it,
  // AMAST.NEW for a compaction made again, amixcvrt's for the index files renamed over.
  std::vector<std::string> taken;
  for (const RecoveryStep& step : finishing) {
    if (step.kind == StepKind::kRename) {
      taken.push_back(step.files.front());
    } else if (step.kind == StepKind::kWriteIndexFromStore ||
               step.kind == StepKind::kWriteJoinedIndex) {
      taken.emplace_back(kMessageIndexWorkName);
    } else if (step.kind == StepKind::kCompactUsersAgain) {
      taken.emplace_back(UserMasterFile::kWorkName);
    } else if (step.kind == StepKind::kRenameIndexFiles) {
      for (const std::string& target : step.files) {
        taken.push_back(indexWorkFileThere(found, target).value_or(""));
      }
    }
  }
  const auto isTaken = [&](const std::string& name) {
    return std::find(taken.begin(), taken.end(), name) != taken.end();
  };
  std::vector<RecoveryStep> steps;
  for (const WorkFile& file : kWorkFiles) {
    if (found.workPresent[file.kind] && !isTaken(file.name)) {
      steps.push_back({StepKind::kRemoveWorkFile, {file.name}, ""});
    }
  }
  std::vector<std::string> indexWork;
  std::copy_if(found.indexWorkFiles.begin(), found.indexWorkFiles.end(),
               std::back_inserter(indexWork),
               [&](const std::string& name) { return !isTaken(name); });
  if (!indexWork.empty()) {
    steps.push_back({StepKind::kRemoveIndexWorkFiles, indexWork, ""});
  }
  return steps;
}

std::string stepLine(const RecoveryStep& step) {
  const auto file = [&](std::size_t i) {
    return i < step.files.size() ? escapedForReport(step.files[i]) : std::string();
  };
  switch (step.kind) {
    case StepKind::kRemoveBackupWork:
      return "remove " + std::string(kBackupFolderName) + "/" + file(0) +
             ".NEW, a backup cut short";
    case StepKind::kStop:
      return "stop (status 65)";
    case StepKind::kRename:
      return "rename " + file(0) + " over " + file(1);
    case StepKind::kRenameIndexFiles: {
      std::vector<std::string> renames;
      for (const std::string& target : step.files) {
        renames.push_back(indexWorkFileName(target) + " over " + target);
      }
      return "rename " + listed(renames);
    }
    case StepKind::kWriteIndexFromStore:
      return "write AMSG.INX from AMSG.DAT's records";
    case StepKind::kWriteJoinedIndex:
      return "write AMSG.INX as the new store's index with the door's lines since (" + step.detail +
             ")";
    case StepKind::kCompactUsersAgain:
      return "compact AMAST.DAT again from its first record into AMAST.NEW and rename it over "
             "AMAST.DAT";
    case StepKind::kRebuildIndexFiles:
      return "rebuild the per-letter index files from AMAST.DAT";
    case StepKind::kRemoveMarker:
      return "remove the marker " + file(0);
    case StepKind::kRemoveWorkFile:
      return "remove the work file " + file(0);
    case StepKind::kRemoveIndexWorkFiles:
      return std::string(step.files.size() == 1 ? "remove the work file "
                                                : "remove the work files ") +
             listed(step.files);
  }
  return "";
}

}  // namespace amorada
