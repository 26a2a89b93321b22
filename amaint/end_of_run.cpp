#include "amaint/end_of_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "shared/failure_status.h"

namespace amorada {

std::string rootFileAdvice(const FileError& failure) {
  // Only root can give such a file back, and amcheck's repair is the command that does it
  // safely.
  struct stat status {};
  if ((failure.error() == EACCES || failure.error() == EPERM) && ::geteuid() != 0 &&
      ::lstat(failure.file().c_str(), &status) == 0 && status.st_uid == 0) {
    return "; it belongs to root (a run as root left it): run amcheck --repair as root in the "
           "door's folder to give it to the door's user";
  }
  return "";
}

namespace {

// The line of a failing file operation, after "amaint: activity: ".
std::string failureLine(const FileError& failure) {
  if (failure.isReplaced()) {
    return failure.file() + " was replaced by another program while it was open; try again later";
  }
  if (failure.isLockConflict()) {
    return failure.file() + " is locked by another process; try again later";
  }
  return failure.what() + rootFileAdvice(failure);
}

}  // namespace

RunEnded endOfRunFor(const FileError& failure, const std::string& activity) {
  // The status from the one table of every program (75 for a lock or a replaced file).
  return RunEnded(exitStatusFor(failure), "amaint: " + activity + ": " + failureLine(failure));
}

}  // namespace amorada
