// What every console shares, and the choice of the console the programs draw on.
#include "shared/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>

#include "shared/durable_files.h"
#include "shared/exit_status.h"
#include "shared/report_text.h"
#include "shared/terminal_console.h"
#include "shared/text_numbers.h"

namespace amorada {

void Console::printAt(int row, int column, std::string_view text) {
  moveTo(row, column);
  print(text);
}

void Console::printLineAt(int row, int column, std::string_view text) {
  moveTo(row, column);
  printLine(text);
}

void Console::printLine(std::string_view text) {
  print(text);
  lineEnd();
}

void Console::printNumber(long value) {
  print(formatNumber(value));
}

void Console::ClearStatusRow() {
  moveTo(kStatusRow, 1);
  print(std::string(kScreenColumns - 1, ' '));
  printLine();
}

std::unique_ptr<Console> makeTerminalConsole(int inFd, int outFd) {
  return std::make_unique<TerminalConsole>(inFd, outFd);
}

std::unique_ptr<Console> makeTerminalConsole() {
  return makeTerminalConsole(STDIN_FILENO, STDOUT_FILENO);
}

std::unique_ptr<Console> makeConsole() {
  const char* term = std::getenv("TERM");
  const bool placesCursor = term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
  if (placesCursor && ::isatty(STDOUT_FILENO)) {
    return makeTerminalConsole();
  }
  return std::make_unique<ScreenConsole>(&std::cout, STDIN_FILENO);
}

void finishConsole(Console& console) {
  if (auto* screen = dynamic_cast<ScreenConsole*>(&console)) {
    screen->finish();
    std::cout.flush();
  } else if (auto* terminal = dynamic_cast<TerminalConsole*>(&console)) {
    terminal->finish();
  } else {
    console.flush();
  }
}

void writeReport(const std::string& report) {
  if (report.empty()) {
    return;
  }
  std::cerr << (::isatty(STDERR_FILENO) ? "\r\n" : "") << escapedForReport(report) << std::endl;
}

void writeReportAndWarnings(std::string_view program, const std::string& report) {
  writeReport(report);
  for (const std::string& warning : takeFileWarnings()) {
    writeReport(std::string(program) + ": warning: " + warning);
  }
}

namespace {

bool standardOutputWasClosed = false;

}  // namespace

void openClosedStandardDescriptors() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
      continue;
    }
    // The lowest free number is `fd`: the ones below it are open by now.
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::close(opened);
    }
    standardOutputWasClosed = standardOutputWasClosed || fd == STDOUT_FILENO;
  }
}

int finishStandardOutput(std::string_view program, int status) {
  // std::cout writes through stdio's stdout: an error of an earlier write stays in its error
  // indicator, one of the last buffer comes from the flush.
  std::cout.flush();
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  int error = flushed ? 0 : errno;
  bool failed = !flushed || std::ferror(stdout) != 0 || !std::cout;
  // Some file systems (NFS) report a failed write only at close; a copy of the descriptor is
  // closed so that standard output itself stays open to the end.
  if (const int copy = ::dup(STDOUT_FILENO); copy >= 0 && ::close(copy) != 0 && errno != EINTR) {
    failed = true;
    error = errno;
  }
  if (standardOutputWasClosed) {
    failed = true;
    error = EBADF;
  }
  if (!failed) {
    return status;
  }
  std::cerr << program << ": write error on standard output"
            << (error != 0 ? std::string(": ") + std::strerror(error) : std::string()) << std::endl;
  return exit_status::kFileFailure;
}

int endProgram(std::string_view program, const std::string& report, int status) {
  writeReportAndWarnings(program, report);
  return finishStandardOutput(program, status);
}

}  // namespace amorada
