// The run lock of the door directory: one writing program at a time. It is a lock on the
// directory itself (flock on the current directory), so no file is made for it, none can be
// planted in its place, and the system lets it go when the process ends, however it ends. The
// writers take it before anything is written and hold it until the writing ends; amcheck only
// asks whether it is held.
#pragma once

#include <chrono>
#include <functional>

namespace amorada {

class RunLock {
 public:
  // Takes the lock. While another process holds it, asks again every few milliseconds for up to
  // `wait` (none: once), telling `waiting` once when the first asking found it held; when the
  // lock is still held then: FileError with isLockConflict(). A program that only looks (amcheck's
  // probe, which holds the lock for an instant) therefore never makes a writer fail.
  static RunLock take(std::chrono::milliseconds wait = std::chrono::milliseconds(0),
                      const std::function<void()>& waiting = {});
  // take, for a program that writes: a lock still held by another is the one refusal every
  // program gives, TryAgainLater (status 75) with kRunLockHeld, nothing written.
  static RunLock takeOrRefuse(std::chrono::milliseconds wait = std::chrono::milliseconds(0),
                              const std::function<void()>& waiting = {});
  ~RunLock();
  RunLock(RunLock&& other) noexcept;
  RunLock& operator=(RunLock&& other) noexcept;
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

 private:
  explicit RunLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// True when another program holds the run lock now. Found by asking for the lock shared,
// without waiting, and letting it go at once: nothing is held that could keep a writer out.
bool runLockIsHeld();

// What a program that finds the run lock held says (after its name) before it ends.
inline constexpr const char* kRunLockHeld =
    "another program is working on the door's files here; try again later";

}  // namespace amorada
