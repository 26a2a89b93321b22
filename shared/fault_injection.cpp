#include "shared/fault_injection.h"

#include <utility>

namespace amorada::fault_injection {
namespace {

// The armed operation number, its errno, and the operations counted since the hook was last
// set. The programs are single-threaded, so plain statics will do.
long armedOperation = 0;
int armedError = 0;
long operationCount = 0;
std::optional<InjectedFailure> injected;

}  // namespace

FileError plainFailure(std::string operation, std::string file, int error) {
  return FileError(std::move(operation), std::move(file), error);
}

void checkpoint(const char* operation, const std::string& file, FailureReport report) {
  ++operationCount;
  if (armedOperation > 0 && operationCount == armedOperation) {
    injected = InjectedFailure{operation, file};
    throw report(operation, file, armedError);
  }
}

void failOperation(long n, int error) {
  armedOperation = n;
  armedError = error;
  operationCount = 0;
  injected.reset();
}

long operationsCounted() {
  return operationCount;
}

std::optional<InjectedFailure> injectedFailure() {
  return injected;
}

}  // namespace amorada::fault_injection
