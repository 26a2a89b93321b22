// Changes of more than one file, and how the next run finishes one that was cut short.
//
// The door's files change together in three ways:
//   message purge  AMSG.NEW takes AMSG.DAT's place, then AMSG.INX is written from the store;
//   user purge     AMAST.NEW takes AMAST.DAT's place, then the index files are written from it;
//   index rebuild  the index files are erased and written again from AMAST.DAT.
// A kill or a power failure between two of those steps would leave files that do not belong
// together: a store read through another store's index, index entries that point at other
// users. So each change passes through these states, with the marker AMAINT.PND, one line
// naming the change:
//
//   1. Working. The new files are written as work files beside the old ones (AMSG.NEW,
//      AMAST.NEW) and flushed to disk. No marker. The old files are untouched; a run that
//      fails here removes its work files, and one that is killed leaves them for the next run
//      to remove. Nothing is lost: the next run does its own work again.
//   2. Recorded. The marker is written and flushed, and the directory with it. From here the
//      change is finished, not undone -- with one exception below.
//   3. Finishing. The renames, the erasing of the old index files, the writing of the indexes.
//      Each step can be done again at any time: a work file that is still there takes its
//      target's place (it was whole on disk before the marker was written); one that is gone
//      has taken it already; an index is written whole from the file it describes.
//   4. Done. Every file written is on disk; the marker is removed and the directory flushed.
//
// Every run of amaint, before it writes anything, takes the directory's run lock and then
// looks at what an interrupted run left (observeFolder); planRecovery (recovery_plan.cpp) decides,
// from that alone, what is done, and amcheck describes the same decision:
//   - a work file whose target is missing: the run stops (65) and touches nothing, marker or
//     not. It is no leftover of ours (the old door program deleted the target before renaming):
//     the only copy of the data may be in it, for the operator to look at;
//   - a marker naming a change: state 3 again from its start, then 4, through the very functions
//     the change itself calls after its record (finishMessagePurge, compactUsers,
//     finishIndexRebuild); work files beside it that are no part of it go afterwards;
//   - a marker that names nothing (torn by a power failure in state 2, before it reached the
//     disk): no step of the change was taken; the work files go, then the marker;
//   - work files and no marker (state 1): they go;
//   - a marker larger than any amaint writes, or one that cannot be read: the run stops (65).
// It says in one line what it did, and only then does its own work.
//
// The door may have run between the interruption and the next run, and written to the old files
// that a work file still waits to replace. A compaction is therefore made again from AMAST.DAT
// as it is then (its marks are in it). A message purge records in the marker how AMSG.DAT and
// AMSG.INX stood when it read them and how its new store AMSG.NEW stood when it was flushed
// (fileStamp: device, inode, size, time). The next run puts AMSG.NEW in place only while all
// three still stand so; else it discards the purge -- the marker first, then AMSG.NEW, so that a
// run cut short in between leaves work files without a marker, never a marker that could be
// taken for a finished purge. A marker without AMSG.NEW means the new store has taken AMSG.DAT's
// place when AMSG.DAT begins with its bytes (the marker holds their digest); the door may have
// written since, appending its messages' records to AMSG.DAT and their lines to AMSG.INX and
// marking messages in AMSG.INX (messageFilesAfterPurge). The purge is then finished with
// AMSG.INX the new store's index, the door's marks on the lines of the messages it kept where
// they can be placed for sure, and the door's lines after it: the lines past the size AMSG.INX
// had when the purge read it (its recorded stamp), which must be the lines of exactly the
// records past the new store. Anything else stops the run, as writing AMSG.INX from a store that
// is not the purged one would bring back what the door removed, and a line that cannot be told
// apart could lose a message or misplace one. The purge itself looks at the stamps again just
// before it writes the marker, and gives up (75) when the door wrote meanwhile; that narrows the
// window, it does not close it: the door has no lock on its message files. The marker ends with
// a line "end": one without it is torn.
#include "door/pending_work.h"

#include <array>
#include <vector>

#include "door/backup_nights.h"
#include "door/backups.h"
#include "door/index_conversion_change.h"
#include "door/index_files.h"
#include "door/index_rebuild.h"
#include "door/message_purge.h"
#include "door/message_store.h"
#include "door/restore.h"
#include "door/user_master_file.h"
#include "door/user_purge.h"
#include "shared/door_names.h"
#include "shared/durable_files.h"
#include "shared/exit_status.h"
#include "shared/file_error.h"
#include "shared/format_error.h"
#include "shared/record_file.h"
#include "shared/run_lock.h"

namespace amorada {
namespace {

// What the next run says when it has finished each change.
const char* finishedLine(PendingWork work) {
  switch (work) {
    case PendingWork::kMessagePurge:
      return "Finished the message purge an interrupted run left";
    case PendingWork::kUserPurge:
      return "Finished the user purge an interrupted run left";
    case PendingWork::kIndexConversion:
      return "Finished the index conversion an interrupted run left";
    case PendingWork::kRestore:
      return "Finished the restore an interrupted run left";
    case PendingWork::kIndexRebuild:
      break;
  }
  return "Finished the index rebuild an interrupted run left";
}

constexpr const char* kDiscarded = "Discarded the unfinished work of an interrupted run";
constexpr const char* kMessagesChanged =
    "Interrupted message purge discarded: the messages changed since";

// The work files there are (their targets are there: the plan stops the run otherwise) go.
void removeWorkFiles() {
  for (const WorkFile& file : kWorkFiles) {
    if (fileExists(file.name)) {
      removeFileDurably(file.name);
    }
  }
  if (deleteFilesMatching(isIndexWorkFileName) > 0) {
    flushDirectory();
  }
}

// State 3 again, from its start, then state 4: the same steps the change takes when it is not
// interrupted. What the change removed, as its record counts it (a compaction made again counts
// anew).
RemovedCounts finishChange(const PendingRecord& record) {
  RemovedCounts removed = recordedRemoved(record.details);
  switch (record.work) {
    case PendingWork::kMessagePurge:
      finishMessagePurge(record.details);
      break;
    case PendingWork::kUserPurge:
      if (fileExists(UserMasterFile::kWorkName)) {
        removed = {compactUsers(), 0};
      }
      finishIndexRebuild({});
      break;
    case PendingWork::kIndexRebuild:
      finishIndexRebuild({});
      break;
    case PendingWork::kIndexConversion:
      finishIndexConversion(record.details);
      break;
    case PendingWork::kRestore:
      finishRestore(record.details);
      break;
  }
  return removed;
}

}  // namespace

std::string messageFileDigest(const char* name) {
  if (!fileExists(name)) {
    return "";
  }
  RecordFile file(name, 1, OpenMode::kReadOnly);
  constexpr std::int64_t kMostBytes = (MessageFile::kMostRecords + 1) * MessageRecord::kLength;
  std::string bytes;
  try {
    bytes = file.readAllAtMost(kMostBytes, "bytes a message store of the door holds");
  } catch (const FormatError&) {
    return "too large";
  }
  file.close();
  return contentDigest(bytes);
}

Recovered recoverInterruptedWork(std::string_view program) {
  // A backup cut short is no part of any change: it goes whatever else was left.
  const bool backupLeft =
      removeBackupWorkFiles({UserMasterFile::kName, kMessageStoreName, kMessageIndexName,
                             kBackupNightsName, "AMAST.DAT.TAKEN-OUT", "AMSG.DAT.TAKEN-OUT"});
  const FoundState found = observeFolder();
  const Recovery recovery = planRecovery(found);
  switch (recovery.action) {
    case RecoveryAction::kNothing:
      return {backupLeft ? kDiscarded : "", std::nullopt, {}};
    case RecoveryAction::kStop:
      throw RunEnded(exit_status::kDataError, std::string(program) + ": " + stopLine(recovery));
    case RecoveryAction::kDiscardWorkFiles:
      removeWorkFiles();
      if (found.marker != FoundState::Marker::kNone) {
        removeFileDurably(kPendingWorkName);
      }
      return {kDiscarded, std::nullopt, {}};
    case RecoveryAction::kDiscardChange:
      // The marker first: a run cut short after it leaves work files without a marker, which
      // the next run discards; it can never take the discarded change for a finished one.
      removeFileDurably(kPendingWorkName);
      removeWorkFiles();
      return {kMessagesChanged, std::nullopt, {}};
    case RecoveryAction::kFinish:
      break;
  }
  const RemovedCounts removed = finishChange(*found.record);
  // What is left beside the finished change is no part of it: it goes too.
  removeWorkFiles();
  return {finishedLine(*recovery.work), recovery.work, removed};
}

MessageStamps currentMessageStamps() {
  return {fileStamp(kMessageStoreName), fileStamp(kMessageIndexName)};
}

FoundState observeFolder() {
  FoundState found;
  for (std::size_t i = 0; i < kWorkFiles.size(); ++i) {
    found.workPresent[i] = fileExists(kWorkFiles[i].name);
    found.targetPresent[i] = fileExists(kWorkFiles[i].target);
  }
  found.userFilePresent = fileExists(UserMasterFile::kName);
  for (const std::string& name : listDirectory(".")) {
    found.indexWorkPresent = found.indexWorkPresent || isIndexWorkFileName(name);
  }
  found.stamps = currentMessageStamps();
  if (!fileExists(kPendingWorkName)) {
    return found;
  }
  try {
    RecordFile marker(kPendingWorkName, 1, OpenMode::kReadOnly);
    found.markerBytes = static_cast<std::size_t>(marker.length());
    if (found.markerBytes > kMostMarkerBytes) {
      found.marker = FoundState::Marker::kTooLarge;  // never read: it is none of ours
      return found;
    }
    found.record = pendingRecordIn(
        marker.readAllAtMost(kMostMarkerBytes, "a record of unfinished work amaint writes"));
    marker.close();
  } catch (const FileError& failure) {
    if (failure.isMissingFile()) {
      return found;  // gone since it was looked for
    }
    found.marker = FoundState::Marker::kUnreadable;
    found.markerProblem = failure.what();
    return found;
  }
  found.marker = found.record ? FoundState::Marker::kRecord : FoundState::Marker::kTorn;
  if (found.record && found.record->work == PendingWork::kRestore) {
    for (std::size_t i = 0; i < kWorkFiles.size(); ++i) {
      found.restoreDigests[i] = restoreWorkDigest(kWorkFiles[i].name);
    }
  }
  if (found.record && found.record->work == PendingWork::kMessagePurge) {
    found.storeDigest = messageFileDigest(kMessageStoreName);
    found.workDigest = messageFileDigest(kMessageWorkName);
    if (!found.workPresent[kStoreWork]) {
      found.afterPurge = messageFilesAfterPurgeNow(found.record->details);
    }
  }
  return found;
}

void recordPendingWork(PendingWork work, const std::vector<WorkFileGuard*>& workFiles,
                       const std::string& details) {
  const auto keepWorkFiles = [&] {
    for (WorkFileGuard* workFile : workFiles) {
      workFile->keep();
    }
  };
  try {
    writeFileDurably(kPendingWorkName, pendingRecordText({work, details}));
  } catch (const FileError&) {
    // The record may have reached the disk whole all the same, and would then send the next run
    // after a work file that this one is about to remove.
    bool takenBack = false;
    try {
      removeFileDurably(kPendingWorkName);
      takenBack = true;
    } catch (const FileError&) {
    }
    if (!takenBack) {
      keepWorkFiles();
    }
    throw;
  }
  keepWorkFiles();
}

bool isWorkPending() {
  return fileExists(kPendingWorkName);
}

void clearPendingWork() {
  removeFileDurably(kPendingWorkName);
}

void beginWriting(RunState& state, const SayLine& say) {
  if (state.runLock) {
    return;
  }
  state.runLock.emplace(RunLock::takeOrRefuse(state.runLockWait, [&] {
    say("Another program is working on the files: waiting for it...");
  }));
  refuseIrregularDoorFiles();
  const std::string activity = state.activity;
  state.activity = "finishing the work of an interrupted run";
  const Recovered recovered = recoverInterruptedWork("amaint");
  const std::string& line = recovered.line;
  state.activity = activity;
  // The record a killed run left was read for the log's first line: it has told what it had to.
  if (!state.runRecord && fileExists(kRunRecordName)) {
    removeFileDurably(kRunRecordName);
  }
  // What the finished change did is this run's to count: the killed run's log has no end line.
  if (recovered.finished == PendingWork::kMessagePurge) {
    state.messagesRemoved += recovered.removed.removed;
    state.markedMessagesRemoved += recovered.removed.marked;
  } else if (recovered.finished == PendingWork::kUserPurge) {
    state.usersRemoved += recovered.removed.removed;
    state.indexRebuilt = true;
  } else if (recovered.finished == PendingWork::kIndexRebuild) {
    state.indexRebuilt = true;
  }
  if (line.empty()) {
    return;
  }
  if (state.runMode == RunMode::Batch) {
    say(line);
  } else {
    state.notice = line;
  }
}

void beginChanging(RunState& state) {
  if (!state.runRecord) {
    state.runRecord.emplace();
  }
}

void keepBackupOnce(RunState& state, const std::string& name, BackupKind kind,
                    const std::function<std::string()>& night) {
  beginChanging(state);
  if (state.backedUp.insert(name).second) {
    keepNightsBackup(name, kind, night ? night : state.today);
  }
}

void finishRunRecord(RunState& state) {
  if (state.runRecord) {
    state.runRecord->finish();
    state.runRecord.reset();
  }
}

void endWriting(RunState& state) {
  if (state.runMode == RunMode::Interactive) {
    finishRunRecord(state);
    state.runLock.reset();
  }
}

}  // namespace amorada
