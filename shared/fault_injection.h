// The checkpoint every file operation of the platform layer passes before it calls the
// system, and the test hook that makes one of them fail. Its life: a test arms it with
// failOperation(n, errno); the n-th checkpoint from then on throws the error that call
// would have thrown had the system refused it with that errno; injectedFailure() then names
// the operation and the file. Unarmed (0, the programs' state), a checkpoint only counts.
#pragma once

#include <optional>
#include <string>

#include "shared/file_error.h"

namespace amorada::fault_injection {

// How a call reports a failure with errno `error`: the error it throws.
using FailureReport = FileError (*)(std::string operation, std::string file, int error);

// A plain failure: FileError(operation, file, error).
FileError plainFailure(std::string operation, std::string file, int error);

// Passed before each file operation. `operation` names it in the trace ("open", "read",
// "write", "flush", "rename", "lock", ...); `report` builds the error the armed failure throws.
void checkpoint(const char* operation, const std::string& file,
                FailureReport report = plainFailure);

struct InjectedFailure {
  std::string operation;
  std::string file;
};

// Makes the n-th file operation from now (1-based) fail with `error`, so tests can prove that
// every step of a rewrite leaves the files whole. 0 switches it off.
void failOperation(long n, int error);
// How many file operations ran since the last failOperation.
long operationsCounted();
// Which operation on which file was made to fail; nullopt while the armed one is not reached.
std::optional<InjectedFailure> injectedFailure();

}  // namespace amorada::fault_injection
