/*
 * A FileError for a lock held by another process ends the run with the lock-held status and advice
 * to try again, and any other FileError ends it with the file-failure status and its own text.
 */
#include "maintenance/failure_trap.h"

#include "shared/exit_status.h"

namespace amorada {

RunEnded endOfRunFor(const FileError& failure, const std::string& activity) {
  if (failure.isLockConflict()) {
    return RunEnded(exit_status::kLockHeld, "amaint: " + activity + ": " + failure.file() +
                                                " is locked by another process; try again later");
  }
  return RunEnded(exit_status::kFileFailure, "amaint: " + activity + ": " + failure.what());
}

}  // namespace amorada
