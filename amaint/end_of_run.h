// How a failing file operation ends amaint's run: its exit status (exitStatusFor) and its one
// line for standard error, which names what the run was doing. main catches every FileError
// that reaches it and ends the run with this.
#pragma once

#include <string>

#include "door/run_state.h"
#include "shared/file_error.h"

namespace amorada {

// For a file the running user may not use because a run as root left it as root's: the rest of
// the line, naming the command that gives it back ("; it belongs to root ..."); else "".
std::string rootFileAdvice(const FileError& failure);

RunEnded endOfRunFor(const FileError& failure, const std::string& activity);

}  // namespace amorada
