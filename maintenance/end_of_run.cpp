#include "maintenance/end_of_run.h"

#include "shared/exit_status.h"
#include "shared/failure_status.h"

namespace amorada {

RunEnded endOfRunFor(const FileError& failure, const std::string& activity) {
  if (failure.isReplaced()) {
    return RunEnded(exit_status::kLockHeld, "amaint: " + activity + ": " + failure.file() +
                                                " was replaced by another program while it was "
                                                "open; try again later");
  }
  if (failure.isLockConflict()) {
    return RunEnded(exit_status::kLockHeld, "amaint: " + activity + ": " + failure.file() +
                                                " is locked by another process; try again later");
  }
  return RunEnded(exitStatusFor(failure), "amaint: " + activity + ": " + failure.what());
}

}  // namespace amorada
