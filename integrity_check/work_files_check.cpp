// What an interrupted run of amaint left: its work files and the pending-work marker, and what
// the next run makes of them. The folder is observed and the recovery planned by the very
// functions amaint's next run calls (observeFolder, planRecovery); this file only says it.
#include "integrity_check/checks.h"
#include "maintenance/door_files.h"
#include "maintenance/pending_work.h"
#include "maintenance/recovery_plan.h"
#include "shared/door_names.h"
#include "shared/index_files.h"
#include "shared/report_text.h"

namespace amorada::integrity {
namespace {

// The work files a change finishes with.
bool belongsTo(PendingWork work, std::string_view workName) {
  switch (work) {
    case PendingWork::kMessagePurge:
      return workName == kMessageWorkName || workName == kMessageIndexWorkName;
    case PendingWork::kUserPurge:
      return workName == UserMasterFile::kWorkName;
    case PendingWork::kIndexConversion:
      return isIndexWorkFileName(workName);
    case PendingWork::kIndexRebuild:
      break;
  }
  return false;
}

// What the next run does to finish the change.
std::string finishing(PendingWork work, const FoundState& found) {
  switch (work) {
    case PendingWork::kMessagePurge:
      if (!found.workPresent[0]) {
        return "AMSG.INX is written again from AMSG.DAT";
      }
      return "AMSG.NEW takes AMSG.DAT's place and AMSG.INX is written again from it";
    case PendingWork::kUserPurge:
      if (found.workPresent[2]) {
        return "the compaction is made again from AMAST.DAT as it stands then and takes its "
               "place, and the index files are written again from it";
      }
      return "the index files are written again from AMAST.DAT";
    case PendingWork::kIndexConversion: {
      // The names as the record holds them: what the next run would rename.
      std::string names;
      for (const std::string_view line : detailLines(found.record->details)) {
        if (!line.empty()) {
          names += (names.empty() ? "" : ", ") + escapedForReport(line);
        }
      }
      return "each work file of amixcvrt's still there (NAME.NEW) takes its index file's place; "
             "the record names " +
             (names.empty() ? std::string("no file") : names);
    }
    case PendingWork::kIndexRebuild:
      break;
  }
  return "the index files are written again from AMAST.DAT";
}

std::string kindNote(const DirectoryEntry& entry) {
  return entry.kind == FileKind::kRegular
             ? ""
             : std::string(" (it is ") + kindName(entry.kind) + ", not a regular file)";
}

// Each work file there is (amaint's, and amixcvrt's of the index files), with what becomes of
// it.
void describeWorkFiles(const DoorDirectory& door, Report& report,
                       const std::function<std::string(std::string_view)>& fate) {
  for (const WorkFile& work : kWorkFiles) {
    if (const DirectoryEntry* entry = door.find(work.name)) {
      report.add(FindingCode::kWorkFileLeft, work.name, fate(work.name) + kindNote(*entry));
    }
  }
  for (const DirectoryEntry& entry : door.entries()) {
    if (isIndexWorkFileName(entry.name)) {
      report.add(FindingCode::kWorkFileLeft, entry.name, fate(entry.name) + kindNote(entry));
    }
  }
}

}  // namespace

void checkWorkFiles(const DoorDirectory& door, Report& report, BatchRunOutlook& outlook) {
  if (outlook.stopsAtStart) {
    // A door file that is a link or a special file, or a name several files answer to: the next
    // run stops before it looks at what an interrupted run left (reported with the directory).
    describeWorkFiles(door, report, [](std::string_view) {
      return std::string(
          "was left by an interrupted run; the next amaint run stops before it "
          "(see above)");
    });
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
      if (found.marker == FoundState::Marker::kTorn) {
        report.add(FindingCode::kPendingWork, kPendingWorkName,
                   "is torn (it names no change, or lacks its end line): none of the old files "
                   "was replaced yet, and the next amaint run deletes it with the work files");
      }
      describeWorkFiles(door, report, [](std::string_view) {
        return std::string(
            "was left by an interrupted run: the next amaint run deletes it before its own "
            "work");
      });
      return;
    case RecoveryAction::kDiscardChange:
    case RecoveryAction::kFinish:
      break;
  }
  const std::string change = pendingWorkLine(*recovery.work);
  if (recovery.action == RecoveryAction::kDiscardChange) {
    report.add(FindingCode::kPendingWork, kPendingWorkName,
               "an interrupted run left a " + change +
                   " unfinished, but AMSG.DAT, AMSG.INX or the new store AMSG.NEW has changed "
                   "since: the next amaint run discards the purge (AMAINT.PND, then AMSG.NEW is "
                   "deleted) and the old files stay");
  } else {
    report.add(FindingCode::kPendingWork, kPendingWorkName,
               "an interrupted run left a " + change +
                   " unfinished; the next amaint run finishes it before "
                   "anything else: " +
                   finishing(*recovery.work, found));
    outlook.pendingWork = "the next amaint run first finishes the " + change +
                          " an interrupted run left; this preview is of the files as they stand "
                          "now";
  }
  describeWorkFiles(door, report, [&](std::string_view name) {
    return belongsTo(*recovery.work, name)
               ? "is the work file of the unfinished " + change + " (see AMAINT.PND)"
               : "was left by an interrupted run: the next amaint run " +
                     std::string(recovery.action == RecoveryAction::kFinish ? "finishes the "
                                                                            : "discards the ") +
                     change + " and deletes it too";
  });
}

}  // namespace amorada::integrity
