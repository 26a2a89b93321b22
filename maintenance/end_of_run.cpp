/*
 * Turns a FileError that ends amaint's run into a RunEnded holding an exit status and one line for
 * standard error that names the activity. A file replaced while it was open, or one locked by
 * another process, ends with the lock-held status and advice to try again later. Any other failure
 * gets exitStatusFor's status and its own text.
 */
#include "maintenance/end_of_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "shared/exit_status.h"
#include "shared/failure_status.h"

namespace amorada {

std::string rootFileAdvice(const FileError& failure) {
  // Only root can give such a file back, and amcheck's repair is the command that does it
  // safely.
  struct stat status {};
  // The hint is given only when access was refused, this process is not root, and lstat shows the
  // file itself is owned by uid 0. Otherwise it is empty and the message is left as it is.
  if ((failure.error() == EACCES || failure.error() == EPERM) && ::geteuid() != 0 &&
      ::lstat(failure.file().c_str(), &status) == 0 && status.st_uid == 0) {
    return "; it belongs to root (a run as root left it): run amcheck --repair as root in the "
           "door's folder to give it to the door's user";
  }
  return "";
}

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
  return RunEnded(exitStatusFor(failure),
                  "amaint: " + activity + ": " + failure.what() + rootFileAdvice(failure));
}

}  // namespace amorada
