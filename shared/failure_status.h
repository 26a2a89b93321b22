// The one table from a failure to the status a program ends with, for all four programs. The
// statuses follow sysexits.h (shared/exit_status.h), so cron mails and shell scripts can tell a
// busy file (try again later) from a damaged one.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

#include "shared/file_error.h"

namespace amorada {

// Another program holds what this one needs (the run lock), or has work to finish first: the
// program ends with 75 having written nothing; what() says why.
class TryAgainLater : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A root run may not go on here: the door's folder is root's and others may write in it, or the
// change to the folder's owner failed. The program ends with 77 having opened no door file;
// what() is the line that says why and what to do.
class NotPermitted : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Ends the run from wherever it is, with an exit status and a report for standard error
// (empty: none). main catches it after the files have been closed by unwinding.
class RunEnded : public std::runtime_error {
 public:
  RunEnded(int status, const std::string& report) : std::runtime_error(report), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// A RunEnded: its own status. A FileError: 75 when another process holds a lock or replaced the
// file, 74 otherwise; TryAgainLater 75; NotPermitted 77; FormatError 65; InputEnded 66; anything
// else 70.
int exitStatusFor(const std::exception& failure);

// How a program ends after a failure: its exit status (exitStatusFor, or a RunEnded's own) and
// its one line for standard error.
struct FailureEnd {
  int status = 0;
  std::string line;
};

// The one way from a failure to a line and a status, for all four programs: a RunEnded's own
// report; "program: why" for TryAgainLater and NotPermitted; "program: activity: what" for
// anything else (without the activity when there is none), where a FileError says a lock held or
// a file replaced by another program as "try again later", and a file a root run left as root's
// names the command that gives it back (rootFileAdvice).
FailureEnd failureEnd(std::string_view program, std::string_view activity,
                      const std::exception& failure);

// For a file the running user may not use because a run as root left it as root's: the rest of
// the line, naming the command that gives it back ("; it belongs to root ..."); else "".
std::string rootFileAdvice(const FileError& failure);

}  // namespace amorada
