// What the user purge does with AMAST.DAT once its marking pass is over, decided in one place:
// the purge follows it, and amcheck's preview works out the same from the records as they stand.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "door/user_master_file.h"

namespace amorada {

// AMAST.DAT is compacted only when a user has been marked deleted during the run (by this
// purge, an earlier one or the review). Without one nothing is compacted, and the users marked
// deleted before the run stay.
bool compactsUsers(std::int64_t markedThisRun);

// What a compaction leaves out: every record marked deleted, whenever it was marked.
bool droppedByCompaction(std::span<const std::uint8_t> record);

struct UserPurgePlan {
  long tooOld = 0;        // users the marking pass marks (again, for one marked already)
  long markedBefore = 0;  // users marked deleted as the records stand
  bool compacts = false;
  // The record numbers (from 1) that leave AMAST.DAT, in order; none without a compaction.
  std::vector<int> removed;
};

// The plan for `records` (the file's, in order) as they stand. `today` is asked once for each
// user; `markedEarlierThisRun` counts the users marked deleted earlier in the run.
UserPurgePlan planUserPurge(std::span<const UserRecord> records,
                            const std::function<std::string()>& today, double dayLimit,
                            std::int64_t markedEarlierThisRun);

}  // namespace amorada
