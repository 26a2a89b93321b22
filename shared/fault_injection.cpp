#include "shared/fault_injection.h"

#include <algorithm>
#include <utility>

namespace amorada::fault_injection {
namespace {

// The armed operation number, its errno, whether the ones after it fail too, and the operations
// counted since the hook was last set. The programs are single-threaded, so plain statics will
// do.
long armedOperation = 0;
int armedError = 0;
bool armedFromThereOn = false;
long operationCount = 0;
std::vector<InjectedFailure> injected;
Observer observer;
// The operations that fail whenever they are reached, with their errno.
std::vector<std::pair<std::string, int>> failingByName;

int namedFailure(const char* operation, const std::string& file) {
  const auto failing = std::find_if(failingByName.begin(), failingByName.end(),
                                    [&](const auto& named) { return named.first == operation; });
  if (failing == failingByName.end()) {
    return 0;
  }
  injected.push_back(InjectedFailure{operation, file});
  return failing->second;
}

// Counts the operation, shows it to the observer, and gives the errno it is to fail with.
int pass(const char* operation, const std::string& file) {
  ++operationCount;
  if (observer) {
    observer(operation, file);
  }
  if (const int error = namedFailure(operation, file); error != 0) {
    return error;
  }
  if (armedOperation > 0 &&
      (operationCount == armedOperation || (armedFromThereOn && operationCount > armedOperation))) {
    injected.push_back(InjectedFailure{operation, file});
    return armedError;
  }
  return 0;
}

void arm(long n, int error, bool fromThereOn) {
  armedOperation = n;
  armedError = error;
  armedFromThereOn = fromThereOn;
  operationCount = 0;
  injected.clear();
}

}  // namespace

FileError plainFailure(std::string operation, std::string file, int error) {
  return FileError(std::move(operation), std::move(file), error);
}

void checkpoint(const char* operation, const std::string& file, FailureReport report) {
  if (const int error = pass(operation, file); error != 0) {
    throw report(operation, file, error);
  }
}

int checkpointWithoutThrowing(const char* operation, const std::string& file) {
  return pass(operation, file);
}

void failEveryOperationNamed(const std::string& operation, int error) {
  std::erase_if(failingByName, [&](const auto& named) { return named.first == operation; });
  if (error != 0) {
    failingByName.emplace_back(operation, error);
  }
}

int uncountedCheckpoint(const char* operation, const std::string& file) {
  return namedFailure(operation, file);
}

void failOperation(long n, int error) {
  arm(n, error, false);
}

void failOperationsFrom(long n, int error) {
  arm(n, error, true);
}

long operationsCounted() {
  return operationCount;
}

std::optional<InjectedFailure> injectedFailure() {
  if (injected.empty()) {
    return std::nullopt;
  }
  return injected.front();
}

std::vector<InjectedFailure> injectedFailures() {
  return injected;
}

void setObserver(Observer newObserver) {
  observer = std::move(newObserver);
}

}  // namespace amorada::fault_injection
