#include "door/user_purge.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "door/backups.h"
#include "door/index_rebuild.h"
#include "door/pending_work.h"
#include "door/purge_rules.h"
#include "door/user_master_file.h"
#include "door/user_purge_plan.h"
#include "shared/durable_files.h"
#include "shared/file_error.h"
#include "shared/record_file.h"

namespace amorada {
namespace {

// Users found too old are marked a window of this many records at a time.
constexpr int kMarkingWindow = 64;

void markWindow(UserMasterFile& users, const std::vector<std::int16_t>& found,
                const std::function<bool(const UserRecord&)>& tooOld,
                const std::function<void()>& marked, std::chrono::milliseconds recordLockWait);

// The window `found` one user at a time, each under a lock of its own record: the door holds a
// lock on one of the window's records.
void markEachAlone(UserMasterFile& users, const std::vector<std::int16_t>& found,
                   const std::function<bool(const UserRecord&)>& tooOld,
                   const std::function<void()>& marked, std::chrono::milliseconds recordLockWait) {
  for (const std::int16_t k : found) {
    markWindow(users, {k}, tooOld, marked, recordLockWait);
  }
}

// Marks, of `found` (users of one window found too old on the copy read in bulk, in increasing
// order), each one still too old when read again under the lock; `marked` is told of each.
// One lock covers the records from the first of them to the last, they are read again under it
// in one read, and the records from the first marked to the last marked are written in one
// write. The records between are locked for that moment too and written back as they were
// read under the lock, so no change of the door's is lost. When the door holds a lock on any
// of the window's records, each user found too old is done under a lock of its own record, so
// the run ends only when the door holds the lock of a user that is to be marked for longer than
// `recordLockWait`.
void markWindow(UserMasterFile& users, const std::vector<std::int16_t>& found,
                const std::function<bool(const UserRecord&)>& tooOld,
                const std::function<void()>& marked, std::chrono::milliseconds recordLockWait) {
  const std::int16_t first = found.front();
  const auto span = static_cast<std::int16_t>(found.back() - first + 1);
  const auto deadline = std::chrono::steady_clock::now() + recordLockWait;
  for (;;) {
    try {
      users.lockRecords(first, span);
      break;
    } catch (const FileError& error) {
      if (!error.isLockConflict()) {
        throw;
      }
      if (found.size() > 1) {
        markEachAlone(users, found, tooOld, marked, recordLockWait);
        return;
      }
      // The door writes a record under its lock for a moment: the user is waited for, then
      // tested again under the lock below.
      if (std::chrono::steady_clock::now() >= deadline) {
        throw;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(span) * UserRecord::kLength);
  if (users.readRecords(first, bytes) != bytes.size()) {
    // The file ends inside or before these records.
    throw FileError("read", UserMasterFile::kName, ENODATA);
  }
  const auto offset = [&](std::int16_t k) {
    return static_cast<std::size_t>(k - first) * UserRecord::kLength;
  };
  std::optional<std::int16_t> firstMarked;
  std::int16_t lastMarked = 0;
  for (const std::int16_t k : found) {
    UserRecord fresh;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset(k)), UserRecord::kLength,
                fresh.bytes.begin());
    if (tooOld(fresh)) {
      fresh.markDeleted();
      std::copy(fresh.bytes.begin(), fresh.bytes.end(),
                bytes.begin() + static_cast<std::ptrdiff_t>(offset(k)));
      firstMarked = firstMarked.value_or(k);
      lastMarked = k;
      marked();
    }
  }
  if (firstMarked) {
    users.writeRecords(
        *firstMarked,
        std::span<const std::uint8_t>(bytes).subspan(
            offset(*firstMarked), offset(lastMarked) + UserRecord::kLength - offset(*firstMarked)));
  }
  users.unlockRecords(first, span);
}

}  // namespace

// Marks every user whose last visit is more than `dayLimit` days before today, and counts them
// in deletedThisRun. The first test is made on a copy read in bulk without a lock; a user found
// too old is read again under a lock and tested again (markWindow), so a visit the door
// recorded meanwhile saves the user and no change of the door's is overwritten.
void markOldUsers(RunState& state, double dayLimit, const UserMarkingProgress& progress) {
  // Today is worked out once, and again when the pass runs past midnight.
  DateOfPass date(state.today, state.now);
  const std::string* testedOn = nullptr;  // the date the last user was tested against
  const auto tooOld = [&](const UserRecord& record) {
    testedOn = &date.today();
    return isUserTooOld(record, *testedOn, dayLimit);
  };
  const auto marked = [&] {
    ++state.deletedThisRun;
    if (progress.marked) {
      progress.marked(state.deletedThisRun);
    }
  };
  if (progress.started) {
    progress.started();
  }
  UserMasterFile users;
  users.open();
  const std::int16_t count = users.recordCount();
  UserRecordBlocks records(users, count);
  if (progress.testing) {
    progress.testing();
  }
  std::vector<std::int16_t> found;
  for (int start = 1; start <= count; start += kMarkingWindow) {
    found.clear();
    for (int number = start; number <= std::min<int>(count, start + kMarkingWindow - 1); ++number) {
      const auto k = static_cast<std::int16_t>(number);
      if (progress.testingUser) {
        progress.testingUser(static_cast<std::int16_t>(count - number));
      }
      // A user marked already is tested like any other, and marked and counted again if too
      // old.
      if (tooOld(records.record(k))) {
        found.push_back(k);
      }
    }
    if (found.empty()) {
      continue;
    }
    // Before the first mark of the run AMAST.DAT is copied as it stands. No lock is taken for
    // the copy: a door that holds a record lock must not stop the purge here. A record the door
    // rewrites during the copy may be caught half written in the copy, never in AMAST.DAT.
    // The copy is the night's of the date the users were found too old on.
    keepBackupOnce(state, UserMasterFile::kName, BackupKind::kCopy, [&] { return *testedOn; });
    markWindow(users, found, tooOld, marked, state.recordLockWait);
  }
  users.close();
}

// The whole-file lock is held until AMAST.NEW has taken AMAST.DAT's place, so no change of the
// door's can land in the old file after its record was copied. A failure anywhere before the
// rename leaves the old file whole.
std::int64_t compactUsers() {
  UserMasterFile users;
  users.open();
  users.lockFile();
  // Emptied on opening, so nothing left by an interrupted run can follow the records copied now.
  RecordFile work(UserMasterFile::kWorkName, UserRecord::kLength, OpenMode::kCreateFresh);
  WorkFileGuard workGuard(work.name());
  const std::int16_t count = users.recordCount();
  // Read and written in blocks of about a megabyte.
  UserRecordBlocks records(users, count);
  std::vector<std::uint8_t> block;
  block.reserve(UserRecordBlocks::kBlockRecords * UserRecord::kLength);
  std::int64_t kept = 0;
  std::int64_t written = 0;  // bytes in the work file
  const auto writeBlock = [&] {
    work.writeAt(written, block);
    written += static_cast<std::int64_t>(block.size());
    block.clear();
  };
  for (int number = 1; number <= count; ++number) {
    const std::span<const std::uint8_t> record =
        records.recordBytes(static_cast<std::int16_t>(number));
    if (!droppedByCompaction(record)) {
      block.insert(block.end(), record.begin(), record.end());
      ++kept;
      if (block.size() + UserRecord::kLength > block.capacity()) {
        writeBlock();
      }
    }
  }
  if (!block.empty()) {
    writeBlock();
  }
  work.flush();
  recordPendingWork(PendingWork::kUserPurge, {&workGuard}, removedDetail({count - kept, 0}));
  // The marks the night's copy was kept before are on their way out: a later change of the file
  // keeps a generation of its own.
  closeNightsCopy(UserMasterFile::kName);
  replaceFile(work, UserMasterFile::kName);
  users.unlockFile();
  users.close();
  return count - kept;
}

bool compactMarkedUsers(RunState& state) {
  // The count covers the whole run: users the review deleted, or an earlier purge marked, are
  // removed by this compaction too.
  if (!compactsUsers(state.deletedThisRun)) {
    return false;
  }
  // A file that nobody marked in this run is only replaced: the old one is kept as it is.
  keepBackupOnce(state, UserMasterFile::kName, BackupKind::kLink);
  state.usersRemoved += compactUsers();
  return true;
}

}  // namespace amorada
