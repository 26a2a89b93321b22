#pragma once

#include "maintenance/run_state.h"
#include "shared/console.h"

namespace amorada {

// Choice 3 and the second step of a batch run: mark users not seen within the day limit (asked
// for in an interactive run, from the command line in a batch run), then, when any user has been
// marked deleted during this run, compact the user master file and rebuild the index files.
void purgeUsers(Console& console, RunState& state);

}  // namespace amorada
