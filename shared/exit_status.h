// How each of the four programs ends. Statuses follow sysexits.h where one fits, so cron
// mails and shell scripts can tell a busy file (try again later) from a damaged one.
#pragma once

namespace amorada::exit_status {

inline constexpr int kOk = 0;              // normal end
inline constexpr int kUsage = 64;          // EX_USAGE: bad command line, usage screen shown
inline constexpr int kDataError = 65;      // EX_DATAERR: a damaged message store (see AMAINT.ERR),
                                           // a file too large or malformed for its format
inline constexpr int kInputEnded = 66;     // EX_NOINPUT: standard input ended while waiting
inline constexpr int kSoftware = 70;       // EX_SOFTWARE: an internal error (out of memory)
inline constexpr int kFileFailure = 74;    // EX_IOERR: a file operation failed
inline constexpr int kLockHeld = 75;       // EX_TEMPFAIL: another process holds a lock
inline constexpr int kNotPermitted = 77;   // EX_NOPERM: root in a root's folder others may
                                           // write, or the change to the folder's owner failed
inline constexpr int kConfiguration = 78;  // EX_CONFIG: configuration file unusable
inline constexpr int kInterrupted = 130;   // SIGINT, SIGTERM, SIGHUP or SIGQUIT at a terminal

}  // namespace amorada::exit_status
