/*
 * Builds a FileError's message as "operation file: detail" and its kind. The kind follows from
 * errno unless the caller gives one, as lockFailure does for a lock held elsewhere.
 */
#include "shared/file_error.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace amorada {
namespace {

FileErrorKind kindOfErrno(int error) {
  switch (error) {
    case ENOENT:
      return FileErrorKind::kMissing;
    case ESTALE:
      return FileErrorKind::kReplaced;
    case EEXIST:
      return FileErrorKind::kExists;
    default:
      return FileErrorKind::kOther;
  }
}

}  // namespace

FileError::FileError(std::string operation, std::string file, int error)
    : FileError(std::move(operation), std::move(file), error, std::strerror(error)) {}

FileError::FileError(std::string operation, std::string file, int error, const std::string& detail)
    : std::runtime_error(operation + " " + file + ": " + detail),
      operation_(std::move(operation)),
      file_(std::move(file)),
      error_(error),
      kind_(kindOfErrno(error)) {}

// Delegation first sets the kind from errno; the caller's kind then overrides it.
FileError::FileError(FileErrorKind kind, std::string operation, std::string file, int error)
    : FileError(std::move(operation), std::move(file), error) {
  kind_ = kind;
}

FileError lockFailure(std::string operation, std::string file, int error) {
  // fcntl reports a lock that another process holds with either EACCES or EAGAIN, so both count as
  // a conflict. Any other errno keeps its usual kind: ENOENT, for example, is still missing.
  const bool conflict = error == EAGAIN || error == EACCES;
  return FileError(conflict ? FileErrorKind::kLockConflict : kindOfErrno(error),
                   std::move(operation), std::move(file), error);
}

}  // namespace amorada
