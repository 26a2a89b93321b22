#pragma once

#include "maintenance/run_state.h"
#include "shared/console.h"

namespace amorada {

// Choice 2 and the first step of a batch run: drop old and marked messages.
void purgeMessages(Console& console, RunState& state);

}  // namespace amorada
