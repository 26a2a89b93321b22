// What an interrupted run of amaint left: its work files and the pending-work marker, and what
// the next run makes of them (maintenance/pending_work.cpp): a marker naming a change is
// finished, a torn one goes with the work files, work files without a marker go, and a work file
// whose target is missing stops the run.
#include "integrity_check/checks.h"
#include "maintenance/door_files.h"
#include "maintenance/pending_work.h"
#include "shared/door_names.h"
#include "shared/record_file.h"

namespace amorada::integrity {
namespace {

// The work files a change finishes with.
bool belongsTo(PendingWork work, std::string_view workName) {
  switch (work) {
    case PendingWork::kMessagePurge:
      return workName == kMessageWorkName || workName == kMessageIndexWorkName;
    case PendingWork::kUserPurge:
      return workName == UserMasterFile::kWorkName;
    case PendingWork::kIndexRebuild:
      break;
  }
  return false;
}

// What the next run does to finish the change.
std::string finishing(const PendingRecord& record, const DoorDirectory& door) {
  switch (record.work) {
    case PendingWork::kMessagePurge:
      if (door.find(kMessageWorkName) == nullptr) {
        return "AMSG.INX is written again from AMSG.DAT";
      }
      if (messageFilesChangedSince(record)) {
        return "AMSG.DAT or AMSG.INX has changed since, so it discards the purge instead: "
               "AMSG.NEW is deleted and the old files stay";
      }
      return "AMSG.NEW takes AMSG.DAT's place and AMSG.INX is written again from it";
    case PendingWork::kUserPurge:
      if (door.find(UserMasterFile::kWorkName) != nullptr) {
        return "the compaction is made again from AMAST.DAT as it stands then and takes its "
               "place, and the index files are written again from it";
      }
      return "the index files are written again from AMAST.DAT";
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

// No marker, or a torn one: the work files go, unless one's target is missing.
void discardedWorkFiles(const DoorDirectory& door, Report& report, BatchRunOutlook& outlook) {
  for (const WorkFile& work : kWorkFiles) {
    const DirectoryEntry* entry = door.find(work.name);
    if (entry == nullptr) {
      continue;
    }
    if (door.spellings(work.target).empty()) {
      report.add(work.name, std::string("is here but ") + work.target + " is not" +
                                kindNote(*entry) +
                                ": the next amaint run stops (status 65) and changes nothing. If " +
                                work.name + " holds the door's data, rename it to " + work.target +
                                ", else delete it");
      if (!outlook.stopsAtStart) {
        outlook.stopsAtStart = std::string(work.name) + " is here but " + work.target + " is not";
      }
    } else {
      report.add(work.name, "was left by an interrupted run" + kindNote(*entry) +
                                ": the next amaint run deletes it before its own work");
    }
  }
}

}  // namespace

void checkWorkFiles(const DoorDirectory& door, Report& report, BatchRunOutlook& outlook) {
  const DirectoryEntry* marker = door.regularFile(kPendingWorkName);
  if (marker == nullptr) {
    // None, or a link or special file, which stops amaint anyway (reported with the directory).
    discardedWorkFiles(door, report, outlook);
    return;
  }
  RecordFile file(NameOnDisk{marker->name}, 1, OpenMode::kReadOnly);
  const std::optional<PendingRecord> record = pendingRecordIn(file.readAll());
  file.close();
  if (!record) {
    report.add(kPendingWorkName,
               "is torn (it names no change, or lacks its end line): none of the old files was "
               "replaced yet, and the next amaint run deletes it with the work files");
    discardedWorkFiles(door, report, outlook);
    return;
  }
  const std::string change = pendingWorkLine(record->work);
  report.add(kPendingWorkName, "an interrupted run left a " + change +
                                   " unfinished; the next amaint run finishes it before "
                                   "anything else: " +
                                   finishing(*record, door));
  outlook.pendingWork = "the next amaint run first finishes the " + change +
                        " an interrupted run left; this preview is of the files as they stand now";
  for (const WorkFile& work : kWorkFiles) {
    const DirectoryEntry* entry = door.find(work.name);
    if (entry == nullptr) {
      continue;
    }
    report.add(work.name, belongsTo(record->work, work.name)
                              ? "is the work file of the unfinished " + change + kindNote(*entry) +
                                    " (see AMAINT.PND)"
                              : "was left by an interrupted run" + kindNote(*entry) +
                                    ": the next amaint run finishes the " + change +
                                    " and leaves it; the run after deletes it");
  }
}

}  // namespace amorada::integrity
