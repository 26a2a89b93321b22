// What an interrupted run of amaint left: its work files and the pending-work marker, and what
// the next run makes of them. The folder is observed and the recovery planned by the very
// functions amaint's next run calls (observeFolder, planRecovery); this file only says it, in one
// finding that names the steps the run carries out (stepLine) and into which it takes what the
// other checks found in the indexes a change to be finished writes anew.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "amcheck/checks.h"
#include "door/door_files.h"
#include "door/index_files.h"
#include "door/pending_work.h"
#include "door/recovery_plan.h"
#include "door/restore.h"
#include "shared/door_names.h"
#include "shared/report_text.h"

namespace amorada::integrity {
namespace {

// The steps the next run takes, as one text: "rename AMSG.NEW over AMSG.DAT, then ...".
std::string stepsText(const std::vector<RecoveryStep>& steps) {
  std::string text;
  for (const RecoveryStep& step : steps) {
    text += (text.empty() ? "" : ", then ") + stepLine(step);
  }
  return text;
}

std::string kindNote(const DirectoryEntry& entry) {
  return entry.kind == FileKind::kRegular
             ? ""
             : std::string(" (it is ") + kindName(entry.kind) + ", not a regular file)";
}

// A work file there: its name on disk, and what stands under it when it is no regular file.
struct WorkFileThere {
  std::string name;
  std::string note;
};

// Each work file there is (amaint's, and amixcvrt's of the index files).
std::vector<WorkFileThere> workFilesThere(const DoorDirectory& door) {
  std::vector<WorkFileThere> files;
  for (const WorkFile& work : kWorkFiles) {
    if (const DirectoryEntry* entry = door.find(work.name)) {
      files.push_back({entry->name, kindNote(*entry)});
    }
  }
  for (const DirectoryEntry& entry : door.entries()) {
    if (isIndexWorkFileName(entry.name)) {
      files.push_back({entry.name, kindNote(entry)});
    }
  }
  return files;
}

// "A", "A and B", "A, B and C", each with its note.
std::string listed(const std::vector<WorkFileThere>& files) {
  std::string text;
  for (std::size_t i = 0; i < files.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == files.size() ? " and " : ", ") + files[i].name + files[i].note;
  }
  return text;
}

std::string listed(const std::vector<std::string>& names) {
  std::vector<WorkFileThere> files;
  files.reserve(names.size());
  for (const std::string& name : names) {
    files.push_back({name, ""});
  }
  return listed(files);
}

// The work files an interrupted run left, as one finding: on the first of them, the others named
// in it; `fate` is what the next run does with them.
void addWorkFilesLeft(Report& report, const std::vector<WorkFileThere>& files,
                      const std::string& fate) {
  if (files.empty()) {
    return;
  }
  const std::vector<WorkFileThere> others(files.begin() + 1, files.end());
  report.add(FindingCode::kWorkFileLeft, files.front().name,
             "was left by an interrupted run" + files.front().note +
                 (others.empty() ? "" : ", with " + listed(others)) + ": " + fate);
}

// The findings about how an index stands against the file it is written from: between a
// change's steps they describe its unfinished work, and its finishing writes the index anew.
bool isIndexFinding(const Finding& finding, PendingWork work) {
  using enum FindingCode;
  switch (finding.code) {
    case kMessageIndexUnreadable:
    case kMessageIndexMissing:
    case kMessageIndexMismatch:
    case kRecordsNotIndexed:
    case kMessageDateNotADate:  // read through the index's lines
      return work == PendingWork::kMessagePurge || work == PendingWork::kRestore;
    case kIndexFileTooLarge:
    case kIndexFilePiece:
    case kIndexFileExtra:
    case kIndexEntryWrong:
    case kIndexFileMissing:
    case kUserNotIndexed:
      return work != PendingWork::kMessagePurge;
    default:
      return false;
  }
}

// Whether the recorded change's finishing writes `finding`'s file anew, so that the finding
// describes the change's unfinished work: AMSG.INX for a message purge, every index file for a
// user purge or an index rebuild, the index files a conversion names whose work file waits.
bool explainedBy(const PendingRecord& record, const DoorDirectory& door, const Finding& finding) {
  if (!isIndexFinding(finding, record.work)) {
    return false;
  }
  if (record.work != PendingWork::kIndexConversion) {
    return true;
  }
  for (const std::string_view line : detailLines(record.details)) {
    if (!line.empty() && equalIgnoringCase(line, finding.file) &&
        door.find(std::string(line) + ".NEW") != nullptr) {
      return true;
    }
  }
  return false;
}

// Takes the findings the recorded change explains out of the report; the files they are about,
// in the order first found.
std::vector<std::string> foldExplained(const PendingRecord& record, const DoorDirectory& door,
                                       Report& report) {
  std::vector<std::string> files;
  std::erase_if(report.findings, [&](const Finding& finding) {
    if (!explainedBy(record, door, finding)) {
      return false;
    }
    if (std::find(files.begin(), files.end(), finding.file) == files.end()) {
      files.push_back(finding.file);
    }
    return true;
  });
  return files;
}

// A door file that is a link or a special file, or a name several files answer to: the next
// run stops before it looks at what an interrupted run left (reported with the directory).
void reportLeftBeforeStop(const DoorDirectory& door, const std::vector<WorkFileThere>& workFiles,
                          Report& report) {
  if (const DirectoryEntry* marker = door.find(kPendingWorkName)) {
    report.add(FindingCode::kPendingWork, marker->name,
               "was left by an interrupted run" + kindNote(*marker) +
                   (workFiles.empty() ? "" : ", with " + listed(workFiles)) +
                   ": the next amaint run stops before it (see above)");
  } else {
    addWorkFilesLeft(report, workFiles,
                     std::string("the next amaint run stops before ") +
                         (workFiles.size() > 1 ? "them" : "it") + " (see above)");
  }
}

// Work files the next run deletes before its own work, with a torn record of pending work.
void reportDiscardedWorkFiles(const FoundState& found, const Recovery& recovery,
                              const std::vector<WorkFileThere>& workFiles, Report& report) {
  if (found.marker == FoundState::Marker::kTorn) {
    report.add(
        FindingCode::kPendingWork, kPendingWorkName,
        "is torn (it names no change, or lacks its end line): none of the old files "
        "was replaced yet, and the next amaint run deletes it" +
            (workFiles.empty() ? std::string() : " with the work files " + listed(workFiles)) +
            ": " + stepsText(recovery.steps));
    return;
  }
  addWorkFilesLeft(report, workFiles,
                   std::string("the next amaint run deletes ") +
                       (workFiles.size() > 1 ? "them" : "it") +
                       " before its own work: " + stepsText(recovery.steps));
}

// The recorded change the next run finishes (`change`): its steps, the work files that are no
// part of it among them, and the findings of the indexes it writes anew, folded into this one.
void reportChangeToFinish(const DoorDirectory& door, const FoundState& found,
                          const Recovery& recovery, const std::string& change, Report& report) {
  const std::vector<std::string> explained = foldExplained(*found.record, door, report);
  std::string until;
  if (!explained.empty()) {
    // The indexes as they stand, against the file they are written from.
    const bool one = explained.size() == 1;
    until = recovery.work == PendingWork::kMessagePurge
                ? ". Until then AMSG.INX does not match AMSG.DAT"
                : ". Until then " + (explained.size() > 3 ? "the index files" : listed(explained)) +
                      (one ? " does" : " do") + " not match AMAST.DAT";
    until += ": what the check finds there is part of this finding, not listed beside it";
  }
  report.add(FindingCode::kPendingWork, kPendingWorkName,
             "an interrupted " + change + ": the next amaint run finishes it before anything " +
                 "else: " + stepsText(recovery.steps) + until);
}

}  // namespace

// What an interrupted run left is one finding, a notice: its record of pending work, or its work
// files. When the next run finishes the recorded change, what the check found in the indexes
// that change writes anew is its unfinished work, and is said in that one finding, not beside it.
void checkWorkFiles(const DoorDirectory& door, Report& report, BatchRunOutlook& outlook) {
  const std::vector<WorkFileThere> workFiles = workFilesThere(door);
  if (outlook.stopsAtStart) {
    reportLeftBeforeStop(door, workFiles, report);
    return;
  }
  const FoundState found = observeFolder();
  const Recovery recovery = planRecovery(found);
  switch (recovery.action) {
    case RecoveryAction::kNothing:
      return;
    case RecoveryAction::kStop:
      report.add(FindingCode::kRecoveryStops, recovery.file,
                 recovery.reason +
                     ": the next amaint run stops (status 65) and changes "
                     "nothing. " +
                     recovery.advice);
      outlook.stopsAtStart = recovery.file + " " + recovery.reason;
      return;
    case RecoveryAction::kDiscardWorkFiles:
      reportDiscardedWorkFiles(found, recovery, workFiles, report);
      return;
    case RecoveryAction::kDiscardChange:
    case RecoveryAction::kFinish:
      break;
  }
  const std::string change = pendingWorkLine(*recovery.work);
  if (recovery.action == RecoveryAction::kDiscardChange) {
    report.add(FindingCode::kPendingWork, kPendingWorkName,
               "an interrupted " + change +
                   ": the next amaint run discards it, as AMSG.DAT, AMSG.INX or the new store "
                   "AMSG.NEW has changed since, and the old files stay: " +
                   stepsText(recovery.steps));
    return;
  }
  reportChangeToFinish(door, found, recovery, change, report);
  outlook.pendingWork = "the next amaint run first finishes the " + change +
                        " an interrupted run left; this preview is of the files as they stand "
                        "now";
}

}  // namespace amorada::integrity
