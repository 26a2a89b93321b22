// AMAINT catches a failing file operation in two places only: opening the message index and
// deleting the old index files. Everywhere else a failure ends the run.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "maintenance/run_state.h"
#include "shared/file_error.h"

namespace amorada {

// Runs `operation` with the trap armed: a FileError it throws is returned instead of ending
// the run; the caller decides what the failure means there. Disarmed again on return.
template <typename Operation>
std::optional<FileError> underFailureTrap(Operation&& operation) {
  try {
    std::forward<Operation>(operation)();
  } catch (const FileError& failure) {
    return failure;
  }
  return std::nullopt;
}

// How a failing file operation ends the run: the exit status for it (a lock held by another
// process: try again later) and its one-line report.
RunEnded endOfRunFor(const FileError& failure, const std::string& activity);

}  // namespace amorada
