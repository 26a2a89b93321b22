// amcheck's whole check of the door directory (the current directory), and how it ends.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "amcheck/report.h"

namespace amorada::integrity {

struct CheckOptions {
  // Today as MM-DD-YYYY; the system clock's date unless a test fixes it.
  std::function<std::string()> today;
  // amaint's /MDAYS: and /CDAYS: texts, for the preview of a batch run; none: no preview.
  std::optional<std::string> messageDayLimitText;
  std::optional<std::string> userDayLimitText;
  // The check runs inside a repair, which holds the run lock itself.
  bool holdsRunLock = false;
  // Started as root in another user's folder: a repair gives what a root run left as root's to
  // that user before it works as that user.
  bool rootHandsOver = false;
};

// Runs every check on the current directory. A file that cannot be read is a finding too, and
// marks the report unreadable.
Report checkDoorDirectory(const CheckOptions& options);

// The least severity that ends amcheck with 65 (`--fail-on damage`, the default, or `--fail-on
// notice`). Damage alone, by default: `amcheck && amaint ...` and the nightly unit then stop on
// what needs a person and go on after what the next run mends or the door lives with.
enum class FailOn { kDamage, kNotice };

// 74 when a file could not be read; else 65 when a finding of the severity `failOn` names (or a
// worse one) was found; else 0 (notices, if any, are in the report).
int statusOfFindings(const Report& report, FailOn failOn = FailOn::kDamage);

}  // namespace amorada::integrity
