/*
 * Turns a failure caught at the top of a program into its exit status and one line for standard
 * error. exitStatusFor picks the status by the exception's type. failureEnd builds the line as
 * "program: activity: text", with failureText giving the text. For a FileError, that text is a
 * "try again later" line for a lock conflict or a replaced file, and otherwise the error's own
 * text plus rootFileAdvice. A RunEnded skips all of this and ends with its own status and report.
 */
#include "shared/failure_status.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "shared/console.h"
#include "shared/exit_status.h"
#include "shared/file_error.h"
#include "shared/format_error.h"

namespace amorada {

// The first cast that matches decides. Anything none of them matches, std::bad_alloc for one, ends
// with 70.
int exitStatusFor(const std::exception& failure) {
  if (const auto* end = dynamic_cast<const RunEnded*>(&failure)) {
    return end->status();
  }
  if (const auto* fileError = dynamic_cast<const FileError*>(&failure)) {
    // A lockFailure with EAGAIN is a lock conflict and gives 75, while a plain FileError for
    // ENOENT gives 74.
    return fileError->isLockConflict() || fileError->isReplaced() ? exit_status::kLockHeld
                                                                  : exit_status::kFileFailure;
  }
  if (dynamic_cast<const TryAgainLater*>(&failure) != nullptr) {
    return exit_status::kLockHeld;
  }
  if (dynamic_cast<const NotPermitted*>(&failure) != nullptr) {
    return exit_status::kNotPermitted;
  }
  if (dynamic_cast<const FormatError*>(&failure) != nullptr) {
    return exit_status::kDataError;
  }
  if (dynamic_cast<const InputEnded*>(&failure) != nullptr) {
    return exit_status::kInputEnded;
  }
  return exit_status::kSoftware;
}

std::string rootFileAdvice(const FileError& failure) {
  // Only root can give such a file back, and amcheck's repair is the command that does it
  // safely.
  struct stat status {};
  // Advice is given only when access was refused to a run that is not root's and the name itself,
  // not what a link leads to, belongs to uid 0. A failing lstat gives "".
  if ((failure.error() == EACCES || failure.error() == EPERM) && ::geteuid() != 0 &&
      ::lstat(failure.file().c_str(), &status) == 0 && status.st_uid == 0) {
    return "; it belongs to root (a run as root left it): run amcheck --repair as root in the "
           "door's folder to give it to the door's user";
  }
  return "";
}

namespace {

// What failed, after "program: activity: ".
std::string failureText(const std::exception& failure) {
  const auto* fileError = dynamic_cast<const FileError*>(&failure);
  if (fileError == nullptr) {
    return failure.what();
  }
  if (fileError->isReplaced()) {
    return fileError->file() +
           " was replaced by another program while it was open; try again later";
  }
  if (fileError->isLockConflict()) {
    return fileError->file() + " is locked by another process; try again later";
  }
  return fileError->what() + rootFileAdvice(*fileError);
}

}  // namespace

FailureEnd failureEnd(std::string_view program, std::string_view activity,
                      const std::exception& failure) {
  // A RunEnded's report goes out unchanged, with no program name in front.
  if (dynamic_cast<const RunEnded*>(&failure) != nullptr) {
    return {exitStatusFor(failure), failure.what()};
  }
  std::string line(program);
  line += ": ";
  // These two already say why and what to do in what(), so only "program: " goes in front of them.
  const bool saysWhy = dynamic_cast<const TryAgainLater*>(&failure) != nullptr ||
                       dynamic_cast<const NotPermitted*>(&failure) != nullptr;
  if (!saysWhy && !activity.empty()) {
    line += activity;
    line += ": ";
  }
  return {exitStatusFor(failure), line + failureText(failure)};
}

}  // namespace amorada
