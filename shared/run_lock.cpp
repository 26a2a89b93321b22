/*
 * Takes and probes the run lock as a flock on a descriptor of the current directory. take opens
 * ".", then asks for an exclusive lock without blocking every 20 ms until the deadline.
 * takeOrRefuse turns a lock conflict into the common refusal. runLockIsHeld asks for a shared lock
 * and closes at once. A RunLock owns its descriptor, and moving it moves the lock.
 */
#include "shared/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "shared/failure_status.h"
#include "shared/fault_injection.h"
#include "shared/file_error.h"

namespace amorada {
namespace {

constexpr const char* kLockName = "the door directory";

// The current directory, opened to be locked.
int openDirectory() {
  const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    throw FileError("open", ".", errno);
  }
  return fd;
}

// flock without waiting; 0 or the errno (EAGAIN when another process holds the lock).
int tryLock(int fd, int operation) {
  int result;
  do {
    result = ::flock(fd, operation | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) {
    return 0;
  }
  // EWOULDBLOCK is folded into EAGAIN so callers test one value; any other errno passes through as
  // it is.
  return errno == EWOULDBLOCK ? EAGAIN : errno;
}

}  // namespace

RunLock RunLock::takeOrRefuse(std::chrono::milliseconds wait,
                              const std::function<void()>& waiting) {
  try {
    return take(wait, waiting);
  } catch (const FileError& failure) {
    if (failure.isLockConflict()) {
      throw TryAgainLater(kRunLockHeld);
    }
    // Any other file failure, such as the open of "." failing, is rethrown unchanged.
    throw;
  }
}

RunLock RunLock::take(std::chrono::milliseconds wait, const std::function<void()>& waiting) {
  fault_injection::checkpoint("open", ".");
  RunLock lock(openDirectory());
  fault_injection::checkpoint("lock", kLockName, lockFailure);
  // With wait 0 the deadline has already passed at the first EAGAIN, so exactly one try is made
  // before throwing.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  bool told = false;
  for (;;) {
    const int error = tryLock(lock.fd_, LOCK_EX);
    if (error == 0) {
      return lock;
    }
    // An error other than a held lock fails at once, without waiting out the deadline.
    if (error != EAGAIN || std::chrono::steady_clock::now() >= deadline) {
      throw lockFailure("lock", kLockName, error);
    }
    if (!told && waiting) {
      waiting();
      told = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

RunLock::~RunLock() {
  if (fd_ >= 0) {
    ::close(fd_);  // closing the only descriptor of the open directory lets the lock go
  }
}

// The moved-from object gets -1, so its destructor closes nothing.
RunLock::RunLock(RunLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

RunLock& RunLock::operator=(RunLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

bool runLockIsHeld() {
  const int fd = openDirectory();
  // A shared request fails with EAGAIN only while someone holds the lock exclusively.
  const int error = tryLock(fd, LOCK_SH);
  ::close(fd);  // lets the shared lock go, if it was granted
  if (error == 0) {
    return false;
  }
  if (error == EAGAIN) {
    return true;
  }
  throw FileError("lock", kLockName, error);
}

}  // namespace amorada
