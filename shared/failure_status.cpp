#include "shared/failure_status.h"

#include "shared/console.h"
#include "shared/exit_status.h"
#include "shared/file_error.h"
#include "shared/format_error.h"

namespace amorada {

int exitStatusFor(const std::exception& failure) {
  if (const auto* fileError = dynamic_cast<const FileError*>(&failure)) {
    return fileError->isLockConflict() || fileError->isReplaced() ? exit_status::kLockHeld
                                                                  : exit_status::kFileFailure;
  }
  if (dynamic_cast<const TryAgainLater*>(&failure) != nullptr) {
    return exit_status::kLockHeld;
  }
  if (dynamic_cast<const NotPermitted*>(&failure) != nullptr) {
    return exit_status::kNotPermitted;
  }
  if (dynamic_cast<const FormatError*>(&failure) != nullptr) {
    return exit_status::kDataError;
  }
  if (dynamic_cast<const InputEnded*>(&failure) != nullptr) {
    return exit_status::kInputEnded;
  }
  return exit_status::kSoftware;
}

}  // namespace amorada
