// The one table from a failure to the status a program ends with, for all four programs. The
// statuses follow sysexits.h (shared/exit_status.h), so cron mails and shell scripts can tell a
// busy file (try again later) from a damaged one.
#pragma once

#include <exception>
#include <stdexcept>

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

// A FileError: 75 when another process holds a lock or replaced the file, 74 otherwise;
// TryAgainLater 75; NotPermitted 77; FormatError 65; InputEnded 66; anything else 70.
int exitStatusFor(const std::exception& failure);

}  // namespace amorada
