// The user purge's work on AMAST.DAT: the marking of users not seen within the day limit, and
// the compaction that removes the records marked deleted.
#pragma once

#include <cstdint>
#include <functional>

#include "door/run_state.h"

namespace amorada {

// What the marking tells the one who watches it; any may be left empty.
struct UserMarkingProgress {
  std::function<void()> started;  // before AMAST.DAT is read
  std::function<void()> testing;  // AMAST.DAT is read; each user is tested next
  std::function<void(std::int16_t usersAfter)> testingUser;  // before each user is tested
  std::function<void(std::int16_t markedThisRun)> marked;    // a user was marked deleted
};

// Marks every user whose last visit is more than `dayLimit` days before today, and counts them
// in state.deletedThisRun. The first test is made on a copy read in bulk without a lock; a user
// found too old is read again under a lock and tested again, so a visit the door recorded
// meanwhile saves the user and no change of the door's is overwritten. AMAST.DAT is copied to
// AMBACKUP before the first mark of the run.
void markOldUsers(RunState& state, double dayLimit, const UserMarkingProgress& progress);

// When any user has been marked deleted during this run (by the review or a purge), AMAST.DAT
// kept in AMBACKUP and compacted (compactUsers), counted in state.usersRemoved: true. The index
// files must then be rebuilt. Nobody marked: nothing is done, false.
bool compactMarkedUsers(RunState& state);

// The compaction: the records not marked deleted, in their order, copied into AMAST.NEW under a
// whole-file lock, which then takes AMAST.DAT's place. Recorded as pending work before the
// rename: the index files must follow. Also how the next run finishes a compaction that was cut
// short before its rename: copied afresh, so that what the door changed since is kept.
// Returns how many records were left out.
std::int64_t compactUsers();

}  // namespace amorada
