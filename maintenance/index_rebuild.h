#pragma once

#include "maintenance/run_state.h"
#include "shared/console.h"

namespace amorada {

// Choice 4, and after a compaction: erase and rebuild the per-letter index files.
void recreateUserIndexes(Console& console, RunState& state);

}  // namespace amorada
