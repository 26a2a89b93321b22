// The real terminal: what the program draws becomes ANSI sequences and code page 437 glyphs.
#include "shared/terminal_console.h"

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

}  // namespace

TerminalConsole::TerminalConsole(int inFd, int outFd) : outFd_(outFd), keys_(inFd) {
  static const bool exitHandlerSet = std::atexit(finishAtExit) == 0;
  (void)exitHandlerSet;
  enterRawMode(inFd);
  if (liveTerminal == nullptr) {
    liveTerminal = this;
  }
}

TerminalConsole::~TerminalConsole() {
  finish();
  if (liveTerminal == this) {
    liveTerminal = nullptr;
  }
}

void TerminalConsole::clearScreen() {
  emit("\x1b[H\x1b[2J");
  row_ = 1;
  column_ = 1;
}

void TerminalConsole::moveTo(int row, int column) {
  row_ = std::clamp(row, 1, kScreenRows);
  column_ = std::clamp(column, 1, kScreenColumns);
  emit("\x1b[" + std::to_string(row_) + ';' + std::to_string(column_) + 'H');
}

void TerminalConsole::print(std::string_view text) {
  for (const char c : text) {
    output_ += cp437Glyph(static_cast<unsigned char>(c));
    if (++column_ > kScreenColumns) {
      // The terminal holds the cursor on column 80; DOS has moved on to the next row.
      lineEnd();
    }
  }
  flushWhenLarge();
}

void TerminalConsole::bell() {
  emit("\a");
}

std::string TerminalConsole::PollKey() {
  std::optional<std::string> key = keys_.next(false);
  if (!key) {
    flush();
    return "";
  }
  return *key;
}

std::string TerminalConsole::waitKey() {
  flush();
  std::optional<std::string> key = keys_.next(true);
  if (!key) {
    throw InputEnded();
  }
  return *key;
}

std::string TerminalConsole::LinePrompt(std::string_view prompt) {
  print(prompt);
  const std::size_t longest = static_cast<std::size_t>(std::max(1, kScreenColumns - column_));
  std::string line;
  std::vector<std::pair<int, int>> places;  // where each typed character stands
  for (;;) {
    flush();
    std::optional<std::string> key = keys_.next(true);
    if (!key) {
      throw InputEnded();
    }
    if (key->size() != 1) {
      continue;  // arrow and function keys do not edit
    }
    const auto c = static_cast<unsigned char>((*key)[0]);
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
    places.emplace_back(row_, column_);
    line += static_cast<char>(c);
    print(std::string_view(line).substr(line.size() - 1));
  }
}

void TerminalConsole::Pause(int seconds) {
  flush();
  keys_.waitForKey(std::max(seconds, 0) * 1000);
}

void TerminalConsole::flush() {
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
  flush();
  leaveRawMode();
}

void TerminalConsole::lineEnd() {
  output_ += "\r\n";  // the terminal scrolls on the bottom row as the screen does
  column_ = 1;
  row_ = std::min(row_ + 1, kScreenRows);
  flushWhenLarge();
}

void TerminalConsole::eraseFrom(std::pair<int, int> place) {
  const int blanks = column_ - place.second + (row_ - place.first) * kScreenColumns;
  moveTo(place.first, place.second);
  output_.append(static_cast<std::size_t>(std::max(blanks, 0)), ' ');
  moveTo(place.first, place.second);
}

void TerminalConsole::emit(std::string_view bytes) {
  output_ += bytes;
  flushWhenLarge();
}

void TerminalConsole::flushWhenLarge() {
  if (output_.size() >= kLargeOutput ||
      (!output_.empty() && std::chrono::steady_clock::now() - lastFlush_ >= kFlushInterval)) {
    flush();
  }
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
