/*
 * Sorts out which names in the door directory are the door's own files, and takes amaint's run
 * lock only when those files and AMBACKUP are what they should be. takeRunLock takes the lock
 * before it checks, so the check runs while no other run can change the folder, and it turns a
 * lock held elsewhere into WritingRefused. takeRunLockForConversion also refuses while a
 * pending-work marker is present.
 */
#include "maintenance/door_files.h"

#include <array>

#include "maintenance/backups.h"
#include "shared/door_names.h"
#include "shared/file_error.h"
#include "shared/index_files.h"

namespace amorada {

bool isDoorFileName(std::string_view name) {
  static constexpr std::array<std::string_view, 6> kNames = {
      "AMAST.DAT", "AMSG.DAT", "AMSG.INX", "AMAST.INX", "AMAINT.ERR", kPendingWorkName};
  for (const std::string_view door : kNames) {
    if (equalIgnoringCase(name, door)) {
      return true;
    }
  }
  // The index files that the door reads: AMINDEX and AMINDEX.A to AMINDEX.Z. Other names the
  // rebuild erases (AMINDEX.BAK) are no file of the door's.
  if (name.size() == 7 || (name.size() == 9 && name[7] == '.')) {
    const char letter = name.size() == 9 ? name[8] : 'A';
    return isIndexFileName(name) &&
           ((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'));
  }
  return false;
}

void refuseIrregularDoorFiles() {
  requireRegularFiles(isDoorFileName);
  requireFolderIfPresent(kBackupFolderName);
}

RunLock takeRunLock() {
  try {
    RunLock lock = RunLock::take();
    refuseIrregularDoorFiles();
    return lock;
  } catch (const FileError& failure) {
    if (failure.isLockConflict()) {
      throw WritingRefused(kRunLockHeld);
    }
    throw;
  }
}

RunLock takeRunLockForConversion() {
  RunLock lock = takeRunLock();
  if (fileExists(kPendingWorkName)) {
    throw WritingRefused(std::string("amaint has a change to finish here (") + kPendingWorkName +
                         "); run amaint first, then try again");
  }
  return lock;
}

}  // namespace amorada
