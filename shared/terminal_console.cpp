// The real terminal: what the program draws becomes ANSI sequences and code page 437 glyphs,
// and goes to the model of the screen that a repaint draws from.
#include "shared/terminal_console.h"
#include "shared/code_page_437.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include "shared/terminal_signals.h"

namespace amorada {
namespace {

TerminalConsole* liveTerminal = nullptr;  // finished by the exit handler

// std::exit skips the destructors of the objects that main holds.
void finishAtExit() {
  if (liveTerminal != nullptr) {
    liveTerminal->finish();
  }
}

std::string cursorTo(int row, int column) {
  return "\x1b[" + std::to_string(row) + ';' + std::to_string(column) + 'H';
}

constexpr std::string_view kClear = "\x1b[H\x1b[2J";

}  // namespace

TerminalConsole::TerminalConsole(int inFd, int outFd)
    : outFd_(outFd), wakeFd_(catchRepaintRequests()), keys_(inFd, wakeFd_) {
  static const bool exitHandlerSet = std::atexit(finishAtExit) == 0;
  (void)exitHandlerSet;
  enterRawMode(inFd);
  if (liveTerminal == nullptr) {
    liveTerminal = this;
  }
  readWindowSize();
  if (tooSmall_) {
    repaint();
  }
}

TerminalConsole::~TerminalConsole() {
  finish();
  if (liveTerminal == this) {
    liveTerminal = nullptr;
  }
}

void TerminalConsole::clearScreen() {
  model_.clearScreen();
  emit(kClear);
}

void TerminalConsole::moveTo(int row, int column) {
  model_.moveTo(row, column);
  emit(cursorTo(model_.cursorRow(), model_.cursorColumn()));
}

void TerminalConsole::print(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool bottom = model_.cursorRow() == kScreenRows;
    model_.print(text.substr(i, 1));
    if (!tooSmall_) {
      output_ += cp437Glyph(static_cast<unsigned char>(text[i]));
    }
    if (model_.cursorColumn() == 1) {
      // The terminal holds the cursor on column 80; DOS has moved on to the next row.
      toNextRow(bottom);
    }
  }
  flushWhenLarge();
}

// A bell breaks no layout: it sounds in a small window too.
void TerminalConsole::bell() {
  output_ += '\a';
  flushWhenLarge();
}

std::string TerminalConsole::PollKey() {
  answerRepaintRequests();
  if (!tooSmall_) {
    if (std::optional<std::string> key = keys_.next(false)) {
      return *key;
    }
  }
  flush();
  return "";
}

std::string TerminalConsole::waitKey() {
  return nextKey();
}

std::string TerminalConsole::LinePrompt(std::string_view prompt) {
  print(prompt);
  const std::size_t longest =
      static_cast<std::size_t>(std::max(1, kScreenColumns - model_.cursorColumn()));
  std::string line;
  std::vector<std::pair<int, int>> places;  // where each typed character stands
  for (;;) {
    const std::string key = nextKey();
    if (key.size() != 1) {
      continue;  // arrow and function keys do not edit
    }
    const auto c = static_cast<unsigned char>(key[0]);
    if (c == '\r') {
      return line;
    }
    if (c == '\b' || c == 0x1B) {
      // Backspace takes back one character, Escape the whole line.
      const std::size_t keep = c == '\b' && !line.empty() ? line.size() - 1 : 0;
      if (keep < line.size()) {
        eraseFrom(places[keep]);
        line.resize(keep);
        places.resize(keep);
      }
      continue;
    }
    if (c < 0x20 || c == 0x7F) {
      continue;
    }
    if (line.size() >= longest) {
      bell();
      continue;
    }
    places.emplace_back(model_.cursorRow(), model_.cursorColumn());
    line += static_cast<char>(c);
    print(std::string_view(line).substr(line.size() - 1));
  }
}

// A pause asks nothing of the operator: it does not wait for a small window to grow, so a
// run started in one still comes to its end.
void TerminalConsole::Pause(int seconds) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(std::max(seconds, 0));
  for (;;) {
    answerRepaintRequests();
    flush();
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (keys_.waitForKey(static_cast<int>(std::max<long long>(left, 0))) !=
        KeyReader::Wait::kWoken) {
      return;
    }
  }
}

void TerminalConsole::flush() {
  if (repaintRequested()) {
    answerRepaintRequests();  // a long pass draws the screen again here
  }
  lastFlush_ = std::chrono::steady_clock::now();
  std::size_t done = 0;
  while (done < output_.size()) {
    const ssize_t count = ::write(outFd_, output_.data() + done, output_.size() - done);
    if (count > 0) {
      done += static_cast<std::size_t>(count);
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // the terminal is gone: nobody is left to read it
    }
  }
  output_.clear();
}

void TerminalConsole::finish() {
  if (wakeFd_ >= 0) {
    answerRepaintRequests();
    // No repaint after this: the report of a failed run may follow on the screen.
    keys_.stopWaking();
    releaseRepaintRequests();
    wakeFd_ = -1;
  }
  if (tooSmall_) {
    tooSmall_ = false;
    output_ += "\r\n";
    for (int r = 1; r <= kScreenRows; ++r) {
      const std::string text = model_.rowText(r);
      if (!text.empty()) {
        output_ += cp437ToUtf8(text) + "\r\n";
      }
    }
  }
  flush();
  leaveRawMode();
}

void TerminalConsole::lineEnd() {
  const bool bottom = model_.cursorRow() == kScreenRows;
  model_.printLine();
  toNextRow(bottom);
  flushWhenLarge();
}

void TerminalConsole::toNextRow(bool scrolls) {
  if (tooSmall_) {
    return;
  }
  if (scrolls && windowRows_ > kScreenRows) {
    repaint();  // a taller window does not scroll at row 25: it gets what the screen shows
  } else {
    output_ += "\r\n";  // the terminal scrolls on the bottom row as the screen does
  }
}

void TerminalConsole::eraseFrom(std::pair<int, int> place) {
  const int blanks =
      model_.cursorColumn() - place.second + (model_.cursorRow() - place.first) * kScreenColumns;
  moveTo(place.first, place.second);
  const std::string spaces(static_cast<std::size_t>(std::max(blanks, 0)), ' ');
  model_.print(spaces);
  if (!tooSmall_) {
    output_ += spaces;
  }
  moveTo(place.first, place.second);
}

void TerminalConsole::emit(std::string_view bytes) {
  if (!tooSmall_) {
    output_ += bytes;
  }
  flushWhenLarge();
}

void TerminalConsole::flushWhenLarge() {
  if (output_.size() >= kLargeOutput ||
      (!output_.empty() && std::chrono::steady_clock::now() - lastFlush_ >= kFlushInterval)) {
    flush();
  }
}

std::string TerminalConsole::nextKey() {
  for (;;) {
    answerRepaintRequests();
    waitForLargeWindow();
    flush();
    if (std::optional<std::string> key = keys_.next(true)) {
      return *key;
    }
    if (keys_.ended()) {
      throw InputEnded();
    }
    // Woken by a repaint request: answered at the top.
  }
}

void TerminalConsole::answerRepaintRequests() {
  if (wakeFd_ < 0 || !takeRepaintRequest()) {
    return;
  }
  readWindowSize();
  repaint();
}

void TerminalConsole::waitForLargeWindow() {
  if (!tooSmall_) {
    return;
  }
  while (tooSmall_) {
    flush();
    waitForRepaintRequest();
    answerRepaintRequests();
  }
  // What was typed at a screen the operator could not see must not act on the one now shown.
  if (ownsRawMode_) {
    ::tcflush(rawFd_, TCIFLUSH);
  }
}

// A size that cannot be read (or reads as 0) is taken as 80x25.
void TerminalConsole::readWindowSize() {
  winsize size{};
  if (wakeFd_ >= 0 && ::ioctl(outFd_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 &&
      size.ws_col > 0) {
    windowRows_ = size.ws_row;
    windowColumns_ = size.ws_col;
  } else {
    windowRows_ = kScreenRows;
    windowColumns_ = kScreenColumns;
  }
  tooSmall_ = windowRows_ < kScreenRows || windowColumns_ < kScreenColumns;
}

void TerminalConsole::repaint() {
  if (tooSmall_) {
    // What was to be drawn is in the model; only the notice goes out.
    output_.assign(kClear);
    output_ += smallWindowNotice();
    return;
  }
  output_ += kClear;
  for (int r = 1; r <= kScreenRows; ++r) {
    const std::string text = model_.rowText(r);
    if (!text.empty()) {
      output_ += cursorTo(r, 1) + cp437ToUtf8(text);
    }
  }
  output_ += cursorTo(model_.cursorRow(), model_.cursorColumn());
}

std::string TerminalConsole::smallWindowNotice() const {
  return "Window " + std::to_string(windowColumns_) + "x" + std::to_string(windowRows_) + ": " +
         program_invocation_short_name + " needs " + std::to_string(kScreenColumns) + "x" +
         std::to_string(kScreenRows) + ". Please make it larger.";
}

void TerminalConsole::enterRawMode(int inFd) {
  termios original{};
  if (rawModeGuarded() || !::isatty(inFd) || ::tcgetattr(inFd, &original) != 0) {
    return;  // not a terminal (or one is raw already): bytes are read as they come
  }
  termios raw = original;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);  // ISIG stays: Ctrl-C ends
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  guardRawMode(inFd, original, raw);
  if (::tcsetattr(inFd, TCSANOW, &raw) == 0) {
    ownsRawMode_ = true;
    rawFd_ = inFd;
    original_ = original;
  } else {
    releaseRawMode();
  }
}

void TerminalConsole::leaveRawMode() {
  if (!ownsRawMode_) {
    return;
  }
  ownsRawMode_ = false;
  ::tcsetattr(rawFd_, TCSANOW, &original_);
  releaseRawMode();
}

}  // namespace amorada
