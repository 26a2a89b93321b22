// Menu choice 2 and the first step of a batch run, on amaint's screen.
#pragma once

#include "door/run_state.h"
#include "shared/console.h"

namespace amorada {

// Drops old and marked messages (purgeMessageFiles): the day limit asked for and confirmed in an
// interactive run, from the command line in a batch run; the count of messages left and purged
// on the status row.
void purgeMessages(Console& console, RunState& state);

}  // namespace amorada
