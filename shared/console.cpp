// What every console shares, and the choice of the console the programs draw on.
#include "shared/console.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "shared/durable_files.h"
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

}  // namespace amorada
