// Menu choice 3 and the second step of a batch run, on amaint's screen.
#pragma once

#include "door/run_state.h"
#include "shared/console.h"

namespace amorada {

// Marks users not seen within the day limit (asked for in an interactive run, from the command
// line in a batch run: markOldUsers), then, when any user has been marked deleted during this
// run, compacts the user master file and rebuilds the index files (compactMarkedUsers,
// recreateUserIndexes); the counts on the status row.
void purgeUsers(Console& console, RunState& state);

}  // namespace amorada
