// The checkpoint every file operation of the platform layer passes before it calls the
// system, and the test hooks around it. Its life: a test arms it with failOperation(n, errno)
// (the n-th checkpoint from then on fails once) or failOperationsFrom(n, errno) (the n-th and
// every one after it fail, as a disk that has gone bad or full stays so); a failing checkpoint
// throws the error that call would have thrown had the system refused it with that errno;
// injectedFailure() then names the operation and the file. An observer, when set, sees every
// checkpoint before its operation runs: the trace of a run. Unarmed and unobserved (the
// programs' state), a checkpoint only counts.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// The same for a call that must not throw (a destructor's clean-up): the errno the armed
// failure gives this operation, 0 when it is to run. The caller then leaves the operation
// undone, as it would had the system refused it.
int checkpointWithoutThrowing(const char* operation, const std::string& file);

struct InjectedFailure {
  std::string operation;
  std::string file;
};

// Makes the n-th file operation from now (1-based) fail with `error`, so tests can prove that
// every step of a rewrite leaves the files whole. 0 switches it off.
void failOperation(long n, int error);
// Makes the n-th file operation from now and every one after it fail with `error`. 0 switches
// it off.
void failOperationsFrom(long n, int error);
// How many file operations ran since the last failOperation or failOperationsFrom.
long operationsCounted();
// Which operation on which file was made to fail first; nullopt while the armed one is not
// reached.
std::optional<InjectedFailure> injectedFailure();
// Every operation made to fail since the hook was armed, in order.
std::vector<InjectedFailure> injectedFailures();

// Makes every operation named `operation` ("link", "chown", "chmod", ...) fail with `error` from
// now on, whatever else is armed, as a file system that cannot do it refuses it each time; they
// are counted and listed with injectedFailures as any other. 0 switches that name off again.
void failEveryOperationNamed(const std::string& operation, int error);

// The checkpoint of an operation that is not counted nor shown to the observer (the owner and
// permissions given to a file, which a run carries on without): only failEveryOperationNamed
// makes it fail. Returns the errno it is to fail with, 0 when it is to run.
int uncountedCheckpoint(const char* operation, const std::string& file);

// Called at every checkpoint, before its operation, with the operation and the file; an empty
// function switches it off.
using Observer = std::function<void(const char* operation, const std::string& file)>;
void setObserver(Observer observer);

}  // namespace amorada::fault_injection
