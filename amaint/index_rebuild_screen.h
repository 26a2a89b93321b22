// Menu choice 4, and the end of a user purge that compacted, on amaint's screen.
#pragma once

#include "door/run_state.h"
#include "shared/console.h"

namespace amorada {

// Erases and rebuilds the per-letter index files from AMAST.DAT (rebuildIndexesRecorded), the
// progress on the status row. A failure to erase the old files ends the run (RunEnded with a
// report); finding none to erase is no failure.
void recreateUserIndexes(Console& console, RunState& state);

}  // namespace amorada
