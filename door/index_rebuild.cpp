#include "door/index_rebuild.h"

#include "door/index_files.h"
#include "door/pending_work.h"
#include "door/user_master_file.h"

namespace amorada {

void rebuildIndexFiles(const IndexRebuildProgress& progress) {
  // A failure to erase ends the run here, before a single entry is written.
  deleteIndexFiles();

  // Read only, and without locks: the door may go on using AMAST.DAT meanwhile.
  UserMasterFile users;
  users.open();
  const std::int16_t count = users.recordCount();
  if (progress.erased) {
    progress.erased();
  }
  IndexFileSet indexFiles;
  UserRecordBlocks records(users, count);
  for (int number = 1; number <= count; ++number) {
    const auto k = static_cast<std::int16_t>(number);
    if (progress.reading) {
      progress.reading(static_cast<std::int16_t>(count - number));
    }
    // Every record gets its entry, marked deleted or not, whatever its alias holds.
    const UserRecord record = records.record(k);
    indexFiles.add(record.alias()[0], k, record.alias());
  }
  users.close();
  indexFiles.writeDurably();
}

void finishIndexRebuild(const IndexRebuildProgress& progress) {
  // The rebuild's steps need nothing looked at: the same whatever the folder holds.
  carryOutSteps(finishingSteps({PendingWork::kIndexRebuild, ""}, FoundState{}),
                {.rebuildProgress = progress});
}

void rebuildIndexesRecorded(RunState& state, const IndexRebuildProgress& progress) {
  beginChanging(state);
  // After a compaction the user purge's record covers the rebuild already.
  if (!isWorkPending()) {
    recordPendingWork(PendingWork::kIndexRebuild);
  }
  finishIndexRebuild(progress);
  state.indexRebuilt = true;
}

}  // namespace amorada
