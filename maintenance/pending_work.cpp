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
//      change is finished, never undone.
//   3. Finishing. The renames, the erasing of the old index files, the writing of the indexes.
//      Each step can be done again at any time: a work file that is still there takes its
//      target's place (it was whole on disk before the marker was written); one that is gone
//      has taken it already; an index is written whole from the file it describes.
//   4. Done. Every file written is on disk; the marker is removed and the directory flushed.
//
// Every run of amaint, before it writes anything, takes the directory's run lock and then
// looks for what an interrupted run left:
//   - a marker naming a change: state 3 again from its start, then 4;
//   - a marker that names nothing (torn by a power failure in state 2, before it reached the
//     disk): no step of the change was taken; it goes, with the work files;
//   - work files and no marker (state 1): they go.
// It says in one line what it did, and only then does its own work. A work file whose target
// is missing is no leftover of ours (the old door program deleted the target before renaming):
// the run stops there and touches nothing, for the operator to look at.
#include "maintenance/pending_work.h"

#include <array>

#include "maintenance/index_rebuild.h"
#include "maintenance/message_purge.h"
#include "maintenance/message_store.h"
#include "maintenance/status_row.h"
#include "shared/exit_status.h"
#include "shared/file_services.h"
#include "shared/user_master_file.h"

namespace amorada {
namespace {

struct Change {
  PendingWork work;
  const char* line;      // the marker's text
  const char* finished;  // what the next run says when it has finished it
};

constexpr std::array kChanges = {
    Change{PendingWork::kMessagePurge, "message purge",
           "Finished the message purge an interrupted run left"},
    Change{PendingWork::kUserPurge, "user purge",
           "Finished the user purge an interrupted run left"},
    Change{PendingWork::kIndexRebuild, "index rebuild",
           "Finished the index rebuild an interrupted run left"},
};

constexpr const char* kDiscarded = "Discarded the unfinished work of an interrupted run";

const Change& changeFor(PendingWork work) {
  for (const Change& change : kChanges) {
    if (change.work == work) {
      return change;
    }
  }
  return kChanges.front();  // every PendingWork is in the table
}

// The work files of state 1 and the files they replace.
struct WorkFile {
  const char* name;
  const char* target;
};
constexpr std::array kWorkFiles = {
    WorkFile{kMessageWorkName, kMessageStoreName},
    WorkFile{kMessageIndexWorkName, kMessageIndexName},
    WorkFile{UserMasterFile::kWorkName, UserMasterFile::kName},
};

// State 1 left behind: the work files go. Returns whether there were any.
bool discardWorkFiles() {
  bool any = false;
  for (const WorkFile& file : kWorkFiles) {
    if (!fileExists(file.name)) {
      continue;
    }
    if (!fileExists(file.target)) {
      throw RunEnded(exit_status::kDataError,
                     std::string("amaint: ") + file.name + " is here but " + file.target +
                         " is not; nothing was changed. If " + file.name + " holds the door's " +
                         "data, rename it to " + file.target + ", else delete it");
    }
    removeFileDurably(file.name);
    any = true;
  }
  return any;
}

// State 3 again, from its start, then state 4.
void finishChange(PendingWork work, RunState& state) {
  switch (work) {
    case PendingWork::kMessagePurge:
      finishMessagePurge(std::nullopt);
      break;
    case PendingWork::kUserPurge:
      if (fileExists(UserMasterFile::kWorkName)) {
        replaceFile(UserMasterFile::kWorkName, UserMasterFile::kName);
      }
      rebuildIndexFiles(state, {});
      break;
    case PendingWork::kIndexRebuild:
      rebuildIndexFiles(state, {});
      break;
  }
  clearPendingWork();
}

// What an interrupted run left, finished or discarded; the line that says so, or "" when it
// left nothing.
std::string finishInterruptedWork(RunState& state) {
  if (!fileExists(kPendingWorkName)) {
    return discardWorkFiles() ? kDiscarded : "";
  }
  RecordFile marker(kPendingWorkName, 1, OpenMode::kReadOnly);
  const std::optional<PendingWork> work = pendingWorkNamed(marker.readAll());
  marker.close();
  if (!work) {
    discardWorkFiles();
    removeFileDurably(kPendingWorkName);
    return kDiscarded;
  }
  finishChange(*work, state);
  return changeFor(*work).finished;
}

}  // namespace

std::string pendingWorkLine(PendingWork work) {
  return std::string(changeFor(work).line) + "\r\n";
}

std::optional<PendingWork> pendingWorkNamed(const std::string& bytes) {
  for (const Change& change : kChanges) {
    if (bytes == pendingWorkLine(change.work)) {
      return change.work;
    }
  }
  return std::nullopt;
}

void recordPendingWork(PendingWork work, WorkFileGuard* workFile) {
  try {
    writeFileDurably(kPendingWorkName, pendingWorkLine(work));
  } catch (const FileError&) {
    // The record may have reached the disk whole all the same, and would then send the next run
    // after a work file that this one is about to remove.
    bool takenBack = false;
    try {
      removeFileDurably(kPendingWorkName);
      takenBack = true;
    } catch (const FileError&) {
    }
    if (!takenBack && workFile != nullptr) {
      workFile->keep();
    }
    throw;
  }
  if (workFile != nullptr) {
    workFile->keep();
  }
}

bool isWorkPending() {
  return fileExists(kPendingWorkName);
}

void clearPendingWork() {
  removeFileDurably(kPendingWorkName);
}

void beginWriting(Console& console, RunState& state) {
  if (state.runLock) {
    return;
  }
  try {
    state.runLock.emplace(RunLock::take());
  } catch (const FileError& failure) {
    if (failure.isLockConflict()) {
      throw RunEnded(exit_status::kLockHeld, std::string("amaint: ") + kRunLockHeld);
    }
    throw;
  }
  const std::string activity = state.activity;
  state.activity = "finishing the work of an interrupted run";
  const std::string line = finishInterruptedWork(state);
  state.activity = activity;
  if (line.empty()) {
    return;
  }
  if (state.runMode == RunMode::Batch) {
    showStatus(console, 15, line);
  } else {
    state.notice = line;
  }
}

void endWriting(RunState& state) {
  if (state.runMode == RunMode::Interactive) {
    state.runLock.reset();
  }
}

}  // namespace amorada
