// The one error of every file operation: what was being done, to which file, the system's
// errno, and what kind of failure it is. Callers decide by the kind, never by the text.
#pragma once

#include <stdexcept>
#include <string>

namespace amorada {

enum class FileErrorKind {
  kMissing,       // the file (or a directory on its path) does not exist
  kLockConflict,  // another process holds the lock that was asked for
  kReplaced,      // the open file no longer carries its name: another process put a new file
                  // in its place, so what was locked or read belongs to a file nobody reads again
  kExists,        // something stands where a new file was to be made, or several spellings
  kOther,
};

class FileError : public std::runtime_error {
 public:
  // The kind follows from errno: ENOENT missing, ESTALE replaced, EEXIST exists, else other.
  FileError(std::string operation, std::string file, int error);
  // The same, with `detail` in place of the system's text for `error` in what().
  FileError(std::string operation, std::string file, int error, const std::string& detail);
  // A kind given by the caller, which knows what the failing call means.
  FileError(FileErrorKind kind, std::string operation, std::string file, int error);

  const std::string& operation() const { return operation_; }
  const std::string& file() const { return file_; }
  int error() const { return error_; }  // errno
  FileErrorKind kind() const { return kind_; }

  bool isLockConflict() const { return kind_ == FileErrorKind::kLockConflict; }
  bool isMissingFile() const { return kind_ == FileErrorKind::kMissing; }
  bool isReplaced() const { return kind_ == FileErrorKind::kReplaced; }

 private:
  std::string operation_;
  std::string file_;
  int error_;
  FileErrorKind kind_;
};

// The error of a lock that could not be taken (or let go): a conflict when another process
// holds it (EAGAIN, EACCES), another failure otherwise.
FileError lockFailure(std::string operation, std::string file, int error);

}  // namespace amorada
