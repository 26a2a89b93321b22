// The handlers of the terminal's signals and the settings they put back.
#include "shared/terminal_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>

#include "shared/exit_status.h"

namespace amorada {
namespace {

// The terminal settings to put back, kept where a signal handler can reach them.
struct SavedTerminal {
  int fd = -1;
  termios original{};
  termios raw{};
};
SavedTerminal savedTerminal;
volatile sig_atomic_t rawModeActive = 0;

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction previousActions[std::size(kEndingSignals)];
struct sigaction previousStopAction;

void restoreTerminalAndEnd(int) {
  if (rawModeActive != 0) {
    ::tcsetattr(savedTerminal.fd, TCSANOW, &savedTerminal.original);
  }
  ::_exit(exit_status::kInterrupted);  // the screen stays as it is
}

// Ctrl-Z: the shell gets its terminal back as it was; raw mode returns with the program.
void suspendWithTerminalRestored(int signalNumber) {
  const int savedErrno = errno;
  if (rawModeActive != 0) {
    ::tcsetattr(savedTerminal.fd, TCSANOW, &savedTerminal.original);
  }
  struct sigaction stopDefault {};
  stopDefault.sa_handler = SIG_DFL;
  struct sigaction ours {};
  ::sigaction(signalNumber, &stopDefault, &ours);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, signalNumber);
  ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  ::kill(::getpid(), signalNumber);  // stops here until continued
  ::sigaction(signalNumber, &ours, nullptr);
  if (rawModeActive != 0) {
    ::tcsetattr(savedTerminal.fd, TCSANOW, &savedTerminal.raw);
  }
  errno = savedErrno;
}

// Repaint requests: a flag to look at cheaply and a pipe that wakes a wait (the self-pipe).
constexpr int kRepaintSignals[] = {SIGCONT, SIGWINCH};
struct sigaction previousRepaintActions[std::size(kRepaintSignals)];
std::atomic<bool> repaintFlag{false};
std::atomic<int> wakeWriteEnd{-1};
int wakeReadEnd = -1;
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "used in a signal handler");

void noteRepaint(int) {
  const int savedErrno = errno;
  repaintFlag.store(true);
  const int fd = wakeWriteEnd.load();
  if (fd >= 0) {
    const char byte = 1;
    if (::write(fd, &byte, 1) < 0) {
      // The pipe is full: it holds a request already.
    }
  }
  errno = savedErrno;
}

}  // namespace

bool rawModeGuarded() {
  return rawModeActive != 0;
}

void guardRawMode(int fd, const termios& original, const termios& raw) {
  savedTerminal = SavedTerminal{fd, original, raw};
  struct sigaction ending {};
  ending.sa_handler = restoreTerminalAndEnd;
  sigemptyset(&ending.sa_mask);
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    ::sigaction(kEndingSignals[i], &ending, &previousActions[i]);
  }
  struct sigaction stop {};
  stop.sa_handler = suspendWithTerminalRestored;
  sigemptyset(&stop.sa_mask);
  ::sigaction(SIGTSTP, &stop, &previousStopAction);
  rawModeActive = 1;
}

void releaseRawMode() {
  rawModeActive = 0;
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    ::sigaction(kEndingSignals[i], &previousActions[i], nullptr);
  }
  ::sigaction(SIGTSTP, &previousStopAction, nullptr);
}

int catchRepaintRequests() {
  int ends[2];
  if (wakeReadEnd >= 0 || ::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    return -1;
  }
  wakeReadEnd = ends[0];
  wakeWriteEnd.store(ends[1]);
  repaintFlag.store(false);
  struct sigaction repaint {};
  repaint.sa_handler = noteRepaint;
  repaint.sa_flags = SA_RESTART;  // nothing else the program waits for is cut short
  sigemptyset(&repaint.sa_mask);
  for (std::size_t i = 0; i < std::size(kRepaintSignals); ++i) {
    ::sigaction(kRepaintSignals[i], &repaint, &previousRepaintActions[i]);
  }
  return wakeReadEnd;
}

void releaseRepaintRequests() {
  if (wakeReadEnd < 0) {
    return;
  }
  for (std::size_t i = 0; i < std::size(kRepaintSignals); ++i) {
    ::sigaction(kRepaintSignals[i], &previousRepaintActions[i], nullptr);
  }
  ::close(wakeWriteEnd.exchange(-1));
  ::close(wakeReadEnd);
  wakeReadEnd = -1;
  repaintFlag.store(false);
}

bool repaintRequested() {
  return repaintFlag.load();
}

bool takeRepaintRequest() {
  // The flag first: a request that comes meanwhile leaves the flag set or a byte in the pipe,
  // so it is seen at the next look or wakes the next wait.
  bool requested = repaintFlag.exchange(false);
  if (wakeReadEnd < 0) {
    return requested;
  }
  char bytes[64];
  ssize_t count;
  while ((count = ::read(wakeReadEnd, bytes, sizeof bytes)) > 0 || (count < 0 && errno == EINTR)) {
    requested = requested || count > 0;
  }
  return requested;
}

void waitForRepaintRequest() {
  if (wakeReadEnd < 0) {
    return;
  }
  pollfd entry{wakeReadEnd, POLLIN, 0};
  while (!repaintFlag.load() && ::poll(&entry, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace amorada
