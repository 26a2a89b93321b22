// `amcheck --repair`: mends what stops the nightly run or the door, by the same changes amaint
// makes (the run lock, backups in AMBACKUP, the recorded change and its recovery), and keeps
// everything it takes out. What it cannot mend without guessing it reports and leaves alone.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "amcheck/door_check.h"
#include "amcheck/report.h"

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
// `handedOver`: what handOverRootFiles did before the run changed user, said first.
RepairOutcome repairDoorDirectory(const CheckOptions& options, bool dryRun,
                                  std::vector<RepairAction> handedOver = {});

// The one thing a root repair does as root, before it becomes the folder's owner `owner`: the
// door files, work files, AMBACKUP and the files in it that an earlier root run left as root's
// are given to that owner, with the door's group (the folder's, where AMAST.DAT's is root's) and
// permissions. Only a regular file with one link (or AMBACKUP, a folder), opened without
// following a link and judged and changed through its descriptor, never by its name again:
// nothing outside the folder is given away. With `write` false, what it would give.
std::vector<RepairAction> handOverRootFiles(uid_t owner, bool write);

}  // namespace amorada::integrity
