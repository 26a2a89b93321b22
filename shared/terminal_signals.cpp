// The handlers of the terminal's signals and the settings they put back.
#include "shared/terminal_signals.h"

#include <signal.h>
#include <unistd.h>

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

}  // namespace amorada
