#pragma once

#include "door/run_state.h"
#include "shared/console.h"

namespace amorada {

// Choice 1: find users by logon name or alias, show each, delete on request.
void reviewUsers(Console& console, RunState& state);

}  // namespace amorada
