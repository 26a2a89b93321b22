// `amcheck --repair`: mends what stops the nightly run or the door, by the same changes amaint
// makes (the run lock, backups in AMBACKUP, the recorded change and its recovery), and keeps
// everything it takes out. What it cannot mend without guessing it reports and leaves alone.
#pragma once

#include <string>

#include "integrity_check/door_check.h"
#include "integrity_check/report.h"

namespace amorada::integrity {

struct RepairOutcome {
  Report report;  // the check after the repair, with the changes made in `repairs`
  // 0 when the folder is sound after the repair (for a dry run: sound already), 65 when
  // something is left, 74 when a file could not be read, or the status of the failure that
  // stopped the repair (`failure` then says what it was).
  int status = 0;
  std::string failure;
};

// The repair of the current directory; with `dryRun`, what it would do, writing nothing. Another
// program holding the run lock ends it with TryAgainLater before anything is read. A failure on
// the way stops it after the steps before, each whole, and is its outcome's status.
RepairOutcome repairDoorDirectory(const CheckOptions& options, bool dryRun);

}  // namespace amorada::integrity
