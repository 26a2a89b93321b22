#pragma once

#include "maintenance/run_state.h"
#include "shared/console.h"

namespace amorada {

// Choice 4, and after a compaction: erase and rebuild the per-letter index files from AMAST.DAT,
// showing the progress on the status row. A failure to erase the old files ends the run
// (RunEnded with a report); finding none to erase is no failure.
void recreateUserIndexes(Console& console, RunState& state);

}  // namespace amorada
