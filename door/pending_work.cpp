// Changes of more than one file, and how the next run finishes one that was cut short.
//
// Five changes replace door files that must stand together:
//   message purge     AMSG.NEW takes AMSG.DAT's place; then AMSG.INX.NEW, the index the purge
//                     prepared, takes AMSG.INX's (or AMSG.INX is written from the store);
//   user purge        AMAST.NEW, the compaction, takes AMAST.DAT's place; then the index files
//                     are written again from it;
//   index rebuild     the index files are erased and written again from AMAST.DAT;
//   index conversion  amixcvrt's work files (AMINDEX.A.NEW, ...) take their index files' places;
//   restore           amcheck's work files (AMSG.NEW, AMSG.INX.NEW, AMAST.NEW), each a night's
//                     backup, take their files' places; when AMAST.DAT is one of them, the index
//                     files are written again from it.
// A kill or a power failure between two of those steps would leave files that do not belong
// together: a store read through another store's index, index entries that point at other
// users. So each change passes through these states, with the marker AMAINT.PND, which names
// the change and holds what its finishing needs to know (its record):
//
//   1. Working. The new files are written as work files beside the old ones and flushed to
//      disk (the index rebuild has none). No marker. The old files are untouched; a run that
//      fails here removes its work files, and one that is killed leaves them for the next run
//      to remove. Nothing is lost: the next run does its own work again.
//   2. Recorded. The marker is written and flushed, and the directory with it. From here the
//      change is finished, not undone -- with one exception below.
//   3. Finishing. The steps finishingSteps (recovery_steps.cpp) gives for the record and the
//      files as they stand. Each can be taken again at any time: a work file that is still
//      there takes its target's place (it was whole on disk before the marker was written); one
//      that is gone has taken it already; an index is written whole from the file it describes.
//   4. Done. Every file written is on disk; the marker is removed and the directory flushed.
//
// A change finishes itself through the same steps: after its record it looks at its files
// (observeForFinishing) and carries out finishingSteps (carryOutSteps), in finishMessagePurge,
// finishIndexRebuild (the user purge's end too), finishIndexConversion and finishRestore. The
// user purge alone renames its work file itself (compactUsers, which records it first); the
// next run does not rename a compaction it finds but makes it again from AMAST.DAT's first
// record, then takes the index steps.
//
// Every run that writes (amaint; amixcvrt and amcheck's repair and restore too) first takes the
// directory's run lock and then looks at what an interrupted run left (observeFolder).
// planRecovery (recovery_plan.cpp) decides from that alone and gives the steps in order; the
// run carries them out (recoverInterruptedWork) and amcheck prints them:
//   - a backup cut short (NAME.NEW in AMBACKUP) goes first, whatever else was left;
//   - a work file whose target is missing: the run stops (65), marker or not, unless it is a
//     restore's work file for a file it puts back. It is no leftover of ours (the old door
//     program deleted the target before renaming): the only copy of the data may be in it, for
//     the operator to look at;
//   - a marker naming a change: its finishing steps from the first, then the work files beside
//     it that are no part of it go;
//   - a marker that names nothing (torn by a power failure in state 2, before it reached the
//     disk): no step of the change was taken; the work files go, then the marker;
//   - work files and no marker (state 1): they go;
//   - a marker larger than any amaint writes, or one that cannot be read: the run stops (65).
// It says in one line what it did, and only then does its own work.
//
// The door may have run between the interruption and the next run, and written to the old files
// that a work file still waits to replace. A compaction is therefore made again from AMAST.DAT
// as it is then (its marks are in it). A message purge records in the marker the stamps of
// AMSG.DAT and AMSG.INX when it read them (fileStamp: device, inode, size, time) and the digests
// of its new store AMSG.NEW and of the index it prepared, as they were flushed. The next run puts
// AMSG.NEW in place only while both stamps and its digest still stand so; else it discards the
// purge -- the marker first, then AMSG.NEW, so that a run cut short in between leaves work files
// without a marker, never a marker that could be taken for a finished purge. It puts
// AMSG.INX.NEW in place only while it holds the digest recorded. A marker without AMSG.NEW means
// the new store has taken AMSG.DAT's place when AMSG.DAT begins with its bytes (the marker
// holds their digest); the door may have written since, appending its messages' records to
// AMSG.DAT and their lines to AMSG.INX and marking messages in AMSG.INX
// (messageFilesAfterPurge). The purge is then finished with AMSG.INX the new store's index, the
// door's marks on the lines of the messages it kept where they can be placed for sure, and the
// door's lines after it: the lines past the size AMSG.INX had when the purge read it (its
// recorded stamp), which must be the lines of exactly the records past the new store. Anything
// else stops the run, as writing AMSG.INX from a store that is not the purged one would bring
// back what the door removed, and a line that cannot be told apart could lose a message or
// misplace one. The purge itself looks at the stamps again just before it writes the marker,
// and gives up (75) when the door wrote meanwhile; that narrows the window, it does not close
// it: the door has no lock on its message files. A restore records the digest of each work file
// it wrote, and one that holds other bytes stops the run. An index conversion records the index
// files it renames over, and any other name stops the run. The marker ends with a line "end":
// one without it is torn.
#include "door/pending_work.h"

#include <algorithm>
#include <array>
#include <vector>

#include "door/backup_nights.h"
#include "door/backup_work_files.h"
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

// A work file over its file. A restore's AMAST.NEW goes under AMAST.DAT's lock, unless the
// caller holds it: no change of the door's lands in the file it replaces meanwhile.
void renameWorkFile(const std::string& work, const std::string& target, bool userFileLocked) {
  std::optional<UserMasterFile> users;
  if (target == UserMasterFile::kName && !userFileLocked && fileExists(UserMasterFile::kName)) {
    users.emplace();
    users->open();
    users->lockFile();
  }
  putInPlace(work, target);
}

void writeIndexFromStore(const StepContext& context) {
  const std::optional<MessageIndex> index = rebuildMessageIndex(kMessageStoreName);
  if (!index) {
    throw RunEnded(exit_status::kDataError,
                   std::string(context.program) +
                       ": message purge: AMSG.DAT is damaged (see AMAINT.ERR); AMSG.INX is not "
                       "written again until it is mended");
  }
  writeMessageIndex(*index);
}

// The new store's index with the door's lines, as they stand now: the door may have written
// another message since the plan looked.
void writeJoinedIndex(const StepContext& context) {
  const MessageFilesAfterPurge after = messageFilesAfterPurgeNow(context.details);
  if (after.standing != MessageFilesAfterPurge::Standing::kDoorWrote || after.indexInPlace) {
    throw RunEnded(exit_status::kDataError,
                   std::string(context.program) +
                       ": message purge: AMSG.DAT or AMSG.INX changed while an interrupted purge "
                       "was being finished; nothing was changed, run amcheck");
  }
  writeMessageIndexText(after.index);
}

void removeIndexWorkFiles(const std::vector<std::string>& names) {
  const auto named = [&](std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  if (deleteFilesMatching(named) > 0) {
    flushDirectory();
  }
}

// The index files' work files over them, then one flush of the folder for them all.
void renameIndexFiles(const std::vector<std::string>& targets) {
  for (const std::string& target : targets) {
    putInPlace(indexWorkFileName(target), target, FolderFlush::kByCaller);
  }
  flushDirectory();
}

}  // namespace

std::optional<std::int64_t> carryOutSteps(const std::vector<RecoveryStep>& steps,
                                          const StepContext& context) {
  std::optional<std::int64_t> compacted;
  for (const RecoveryStep& step : steps) {
    switch (step.kind) {
      case StepKind::kRemoveBackupWork:
        removeBackupWorkFiles({step.files.front().c_str()});
        break;
      case StepKind::kStop:
        throw RunEnded(exit_status::kDataError, std::string(context.program) + ": " + step.detail);
      case StepKind::kRename:
        renameWorkFile(step.files.at(0), step.files.at(1), context.userFileLocked);
        break;
      case StepKind::kRenameIndexFiles:
        renameIndexFiles(step.files);
        break;
      case StepKind::kWriteIndexFromStore:
        writeIndexFromStore(context);
        break;
      case StepKind::kWriteJoinedIndex:
        writeJoinedIndex(context);
        break;
      case StepKind::kCompactUsersAgain:
        compacted = compactUsers();
        break;
      case StepKind::kRebuildIndexFiles:
        rebuildIndexFiles(context.rebuildProgress);
        break;
      case StepKind::kRemoveMarker:
        clearPendingWork();
        break;
      case StepKind::kRemoveWorkFile:
        if (fileExists(step.files.front())) {
          removeFileDurably(step.files.front());
        }
        break;
      case StepKind::kRemoveIndexWorkFiles:
        removeIndexWorkFiles(step.files);
        break;
    }
  }
  return compacted;
}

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
  const FoundState found = observeFolder();
  const Recovery recovery = planRecovery(found);
  const std::string_view details = found.record ? found.record->details : std::string_view();
  // A stop among the steps ends the run there.
  const std::optional<std::int64_t> compacted =
      carryOutSteps(recovery.steps, {.program = program, .details = details});
  switch (recovery.action) {
    case RecoveryAction::kNothing:
    case RecoveryAction::kStop:
      // Nothing but a backup cut short, perhaps.
      return {recovery.steps.empty() ? "" : kDiscarded, std::nullopt, {}};
    case RecoveryAction::kDiscardWorkFiles:
      return {kDiscarded, std::nullopt, {}};
    case RecoveryAction::kDiscardChange:
      return {kMessagesChanged, std::nullopt, {}};
    case RecoveryAction::kFinish:
      break;
  }
  // What the change removed, as its record counts it; a compaction made again counts anew.
  const RemovedCounts removed =
      compacted ? RemovedCounts{*compacted, 0} : recordedRemoved(found.record->details);
  return {finishedLine(*recovery.work), recovery.work, removed};
}

MessageStamps currentMessageStamps() {
  return {fileStamp(kMessageStoreName), fileStamp(kMessageIndexName)};
}

namespace {

// The work files, their targets and amixcvrt's work files, as they stand.
void observeWorkFiles(FoundState& found) {
  for (const WorkFile& file : kWorkFiles) {
    found.workPresent[file.kind] = fileExists(file.name);
    found.targetPresent[file.kind] = fileExists(file.target);
  }
  for (const std::string& name : listDirectory(".")) {
    if (isIndexWorkFileName(name)) {
      found.indexWorkFiles.push_back(name);
    }
  }
}

// What a message purge's finishing looks at: the index it prepared, AMSG.INX when that is not
// the one, and how the message files stand when its new store is gone.
void observeMessagePurge(const PendingRecord& record, FoundState& found) {
  const std::string prepared = recordedValue(record.details, kMessageIndexWorkName);
  found.indexWorkDigest = messageFileDigest(kMessageIndexWorkName);
  if (!prepared.empty() && found.indexWorkDigest != prepared) {
    found.indexDigest = messageFileDigest(kMessageIndexName);
  }
  if (!found.workPresent[WorkKind::kStore]) {
    found.afterPurge = messageFilesAfterPurgeNow(record.details);
  }
}

}  // namespace

FoundState observeForFinishing(const PendingRecord& record) {
  FoundState found;
  found.marker = FoundState::Marker::kRecord;
  found.record = record;
  observeWorkFiles(found);
  if (record.work == PendingWork::kMessagePurge) {
    observeMessagePurge(record, found);
  }
  return found;
}

FoundState observeFolder() {
  FoundState found;
  found.backupWorkFiles = backupWorkFilesThere();
  observeWorkFiles(found);
  found.userFilePresent = fileExists(UserMasterFile::kName);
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
    for (const WorkFile& file : kWorkFiles) {
      found.restoreDigests[file.kind] = restoreWorkDigest(file.name);
    }
  }
  if (found.record && found.record->work == PendingWork::kMessagePurge) {
    found.workDigest = messageFileDigest(kMessageWorkName);
    observeMessagePurge(*found.record, found);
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
