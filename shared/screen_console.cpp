// The 80x25 grid that stands in for the screen: the tests read it, a TerminalConsole keeps one
// as its model, and without a terminal that can place the cursor it writes each row's final
// text as a plain line.
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "shared/code_page_437.h"
#include "shared/console.h"
#include "shared/key_reader.h"

namespace amorada {
namespace {

// A terminal that gives its input line by line, as typed and edited by the person there.
bool isLineTerminal(int fd) {
  termios settings{};
  return fd >= 0 && ::isatty(fd) && ::tcgetattr(fd, &settings) == 0 &&
         (settings.c_lflag & ICANON) != 0;
}

}  // namespace

ScreenConsole::ScreenConsole(std::ostream* log, int inputFd)
    : grid_(kScreenRows, std::string(kScreenColumns, ' ')),
      written_(kScreenRows, false),
      log_(log),
      input_(inputFd >= 0 ? std::make_unique<KeyReader>(inputFd) : nullptr),
      keysByLine_(isLineTerminal(inputFd)) {}

ScreenConsole::~ScreenConsole() {
  finish();
}

void ScreenConsole::clearScreen() {
  for (int r = 1; r <= kScreenRows; ++r) {
    blankRow(r);
  }
  cursorRow_ = 1;
  cursorColumn_ = 1;
}

void ScreenConsole::moveTo(int row, int column) {
  cursorRow_ = std::clamp(row, 1, kScreenRows);
  cursorColumn_ = std::clamp(column, 1, kScreenColumns);
}

void ScreenConsole::print(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Blanks over columns 1-79 erase the row (as the status row is cleared): the log keeps
    // what it showed before.
    if (cursorColumn_ == 1 && text.size() - i >= kScreenColumns - 1 &&
        text.find_first_not_of(' ', i) - i >= kScreenColumns - 1) {
      logRow(cursorRow_);
    }
    grid_[cursorRow_ - 1][cursorColumn_ - 1] = text[i];
    if (text[i] != ' ') {
      written_[cursorRow_ - 1] = true;
    }
    if (++cursorColumn_ > kScreenColumns) {
      cursorColumn_ = 1;
      advanceLine();
    }
  }
}

void ScreenConsole::lineEnd() {
  cursorColumn_ = 1;
  advanceLine();
}

void ScreenConsole::advanceLine() {
  if (cursorRow_ < kScreenRows) {
    ++cursorRow_;
  } else {
    scrollUp();
  }
}

void ScreenConsole::scrollUp() {
  logRow(1);
  grid_.erase(grid_.begin());
  grid_.emplace_back(kScreenColumns, ' ');
  written_.erase(written_.begin());
  written_.push_back(false);
}

void ScreenConsole::logRow(int row) {
  if (!written_[row - 1]) {
    return;
  }
  written_[row - 1] = false;
  std::string line = cp437ToUtf8(rowText(row));
  line.erase(line.find_last_not_of(' ') + 1);  // a trailing 0x00 shows as a blank too
  if (log_ != nullptr && !line.empty()) {
    *log_ << line << '\n';
  }
}

void ScreenConsole::blankRow(int row) {
  logRow(row);
  grid_[row - 1].assign(kScreenColumns, ' ');
}

void ScreenConsole::bell() {
  ++bells_;
}

std::optional<std::string> ScreenConsole::readKeyFromInput(bool wait) {
  if (!input_) {
    return std::nullopt;
  }
  if (wait) {
    beforeInputWait();
  }
  return input_->next(wait);
}

std::string ScreenConsole::PollKey() {
  if (!keys_.empty()) {
    std::string key = std::move(keys_.front());
    keys_.pop_front();
    return key;
  }
  return readKeyFromInput(false).value_or("");
}

std::string ScreenConsole::waitKey() {
  if (!keys_.empty()) {
    return PollKey();
  }
  if (input_ && keysByLine_) {
    // The key is the line's first character, Enter for an empty line; the rest of the line
    // and its Enter are not left to answer the next question.
    beforeInputWait();
    std::optional<std::string> line = input_->line();
    if (!line) {
      throw InputEnded();
    }
    return line->empty() ? "\r" : line->substr(0, 1);
  }
  std::optional<std::string> key = readKeyFromInput(true);
  if (!key) {
    throw InputEnded();
  }
  return *key;
}

std::string ScreenConsole::LinePrompt(std::string_view prompt) {
  print(prompt);
  std::string line;
  if (!lines_.empty()) {
    line = std::move(lines_.front());
    lines_.pop_front();
  } else {
    if (!input_) {
      throw InputEnded();
    }
    beforeInputWait();
    std::optional<std::string> typed = input_->line();
    if (!typed) {
      throw InputEnded();
    }
    line = std::move(*typed);
  }
  print(line);  // the echo of what was typed
  return line;
}

void ScreenConsole::Pause(int seconds) {
  pauses_.push_back(seconds);
  if (input_ && keys_.empty()) {
    beforeInputWait();
    input_->waitForKey(std::max(seconds, 0) * 1000);
  }
}

void ScreenConsole::beforeInputWait() {
  if (keysByLine_) {
    for (int r = 1; r <= kScreenRows; ++r) {
      logRow(r);  // a person answers what the screen shows now
    }
  }
  if (log_ != nullptr) {
    log_->flush();
  }
}

void ScreenConsole::pushKey(std::string key) {
  keys_.push_back(std::move(key));
}

void ScreenConsole::pushKeys(std::string_view keys) {
  for (const char c : keys) {
    keys_.emplace_back(1, c);
  }
}

void ScreenConsole::pushLine(std::string line) {
  lines_.push_back(std::move(line));
}

std::string ScreenConsole::row(int row) const {
  return grid_.at(row - 1);
}

std::string ScreenConsole::rowText(int row) const {
  std::string text = grid_.at(row - 1);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

unsigned char ScreenConsole::cell(int row, int column) const {
  return static_cast<unsigned char>(grid_.at(row - 1).at(column - 1));
}

void ScreenConsole::finish() {
  for (int r = 1; r <= kScreenRows; ++r) {
    logRow(r);
  }
  if (log_ != nullptr) {
    log_->flush();
  }
}

}  // namespace amorada
