// How a failing file operation ends amaint's run: its exit status (exitStatusFor) and its one
// line for standard error, which names what the run was doing. main catches every FileError
// that reaches it and ends the run with this.
#pragma once

#include <string>

#include "maintenance/run_state.h"
#include "shared/file_error.h"

namespace amorada {

RunEnded endOfRunFor(const FileError& failure, const std::string& activity);

}  // namespace amorada
