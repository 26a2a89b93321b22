// The screen and keyboard: the grid that stands in for the screen when output is not a
// terminal, the real terminal, and the decoding of the keys both read from a descriptor.
#include "shared/console.h"

#include "shared/report_text.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shared/exit_status.h"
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

namespace {

// How long the rest of an escape sequence or of a UTF-8 character may take to follow its
// first byte. A terminal sends a key's bytes together; a lone Escape has nothing behind it.
constexpr int kFollowMilliseconds = 30;

// Waits up to `milliseconds` (-1: for ever) until `fd` can be read, is at its end or fails.
bool waitReadable(int fd, int milliseconds) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(milliseconds, 0));
  for (;;) {
    int timeout = -1;
    if (milliseconds >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      timeout = static_cast<int>(std::max<long long>(left, 0));
    }
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, timeout);
    if (ready > 0) {
      return true;
    }
    if (ready == 0) {
      return false;
    }
    if (errno != EINTR) {
      return true;  // the read that follows reports the failure as the end of input
    }
  }
}

}  // namespace

// Keys as they arrive on a descriptor: escape sequences of arrow and function keys become a
// zero byte and the scan code, Enter (CR or LF) becomes CR, Delete-as-backspace (0x7F) becomes
// 0x08, and a UTF-8 character becomes its code page 437 byte. Bytes read ahead while looking
// at a sequence stay here for the next key.
class KeyReader {
 public:
  explicit KeyReader(int fd) : fd_(fd) {}

  // The next key; nullopt when none waits (without `wait`) or input has ended.
  std::optional<std::string> next(bool wait) {
    for (;;) {
      if (pending_.empty() && !fill(wait ? -1 : 0)) {
        return std::nullopt;
      }
      std::size_t used = 1;
      std::optional<std::string> key = decode(used);
      pending_.erase(0, used);
      if (key) {
        return key;
      }
      // An unknown sequence was swallowed; look at what follows it.
    }
  }

  // The bytes up to the next line feed, carriage returns dropped, as code page 437; a last
  // line without a line feed counts. nullopt when input ended before anything came.
  std::optional<std::string> line() {
    std::size_t end = pending_.find('\n');
    while (end == std::string::npos && !ended_) {
      fill(-1);
      end = pending_.find('\n');
    }
    if (end == std::string::npos && pending_.empty()) {
      return std::nullopt;
    }
    std::string text = pending_.substr(0, end);
    pending_.erase(0, end == std::string::npos ? end : end + 1);
    std::erase(text, '\r');
    return utf8ToCp437(text);
  }

  // Waits up to `milliseconds` for a key without taking it; at once when bytes were read
  // ahead already or input has ended.
  void waitForKey(int milliseconds) {
    if (pending_.empty() && !ended_) {
      waitReadable(fd_, milliseconds);
    }
  }

  bool ended() const { return ended_ && pending_.empty(); }

 private:
  // Reads what the descriptor holds once it is readable within `milliseconds`. False when
  // nothing came (time out, or the end of input).
  bool fill(int milliseconds) {
    while (!ended_) {
      if (!waitReadable(fd_, milliseconds)) {
        return false;
      }
      char buffer[256];
      const ssize_t count = ::read(fd_, buffer, sizeof buffer);
      if (count > 0) {
        pending_.append(buffer, static_cast<std::size_t>(count));
        return true;
      }
      if (count == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
        ended_ = true;  // end of file, or a terminal that went away
      } else if (milliseconds == 0) {
        return false;
      }
    }
    return false;
  }

  // The byte at `index` of what was read ahead, waiting a moment for it to arrive.
  std::optional<unsigned char> byteAt(std::size_t index) {
    while (pending_.size() <= index) {
      if (!fill(kFollowMilliseconds)) {
        return std::nullopt;
      }
    }
    return static_cast<unsigned char>(pending_[index]);
  }

  static std::string scanKey(char code) { return std::string{'\0', code}; }

  // The key at the front of `pending_`; `used` gets the bytes it took. nullopt: the bytes
  // were a sequence of no known key.
  std::optional<std::string> decode(std::size_t& used) {
    const auto first = static_cast<unsigned char>(pending_[0]);
    used = 1;
    switch (first) {
      case 0x1B:
        return decodeEscape(used);
      case '\r':
        // A CR LF pair (a line from a pipe or a file) is one Enter.
        if (pending_.size() > 1 && pending_[1] == '\n') {
          used = 2;
        }
        return "\r";
      case '\n':
        return "\r";
      case 0x7F:
        return "\x08";
      default:
        break;
    }
    if (first < 0x80) {
      return std::string(1, static_cast<char>(first));
    }
    const std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
    while (used < length) {
      const std::optional<unsigned char> next = byteAt(used);
      if (!next || (*next & 0xC0u) != 0x80u) {
        return "?";
      }
      ++used;
    }
    std::string typed = utf8ToCp437(std::string_view(pending_).substr(0, used));
    return typed.size() == 1 ? typed : "?";
  }

  std::optional<std::string> decodeEscape(std::size_t& used) {
    const std::optional<unsigned char> introducer = byteAt(1);
    if (!introducer || (*introducer != '[' && *introducer != 'O')) {
      return "\x1b";  // Escape itself; what follows is a key of its own
    }
    used = 2;
    std::string parameters;
    unsigned char final = 0;
    for (;;) {
      const std::optional<unsigned char> next = byteAt(used);
      if (!next || *next < 0x20 || *next > 0x7E) {
        return std::nullopt;  // broken off: drop what came
      }
      ++used;
      if (*introducer == 'O' || *next >= 0x40) {
        final = *next;
        break;
      }
      parameters += static_cast<char>(*next);
      if (parameters.size() > 16) {
        return std::nullopt;
      }
    }
    if (*introducer == '[' && final == '[' && parameters.empty()) {
      // The Linux console's F1-F5: ESC [ [ A to ESC [ [ E.
      const std::optional<unsigned char> letter = byteAt(used);
      if (!letter) {
        return std::nullopt;
      }
      ++used;
      if (*letter >= 'A' && *letter <= 'E') {
        return scanKey(static_cast<char>(scan_code::kF1 + (*letter - 'A')));
      }
      return std::nullopt;
    }
    switch (final) {
      case 'A':
        return scanKey(scan_code::kUp);
      case 'B':
        return scanKey(scan_code::kDown);
      case 'C':
        return scanKey(scan_code::kRight);
      case 'D':
        return scanKey(scan_code::kLeft);
      case 'H':
        return scanKey(scan_code::kHome);
      case 'F':
        return scanKey(scan_code::kEnd);
      case 'P':
      case 'Q':
      case 'R':
      case 'S':
        return scanKey(static_cast<char>(scan_code::kF1 + (final - 'P')));
      case '~':
        return tildeKey(parameters);
      default:
        return std::nullopt;
    }
  }

  // ESC [ n ~ (modifiers after a ';' are ignored).
  static std::optional<std::string> tildeKey(std::string_view parameters) {
    int number = 0;
    for (const char c : parameters.substr(0, parameters.find(';'))) {
      if (c < '0' || c > '9') {
        return std::nullopt;
      }
      number = number * 10 + (c - '0');
      if (number > 99) {
        return std::nullopt;
      }
    }
    switch (number) {
      case 1:
      case 7:
        return scanKey(scan_code::kHome);
      case 2:
        return scanKey(scan_code::kInsert);
      case 3:
        return scanKey(scan_code::kDelete);
      case 4:
      case 8:
        return scanKey(scan_code::kEnd);
      case 5:
        return scanKey(scan_code::kPageUp);
      case 6:
        return scanKey(scan_code::kPageDown);
      case 11:
      case 12:
      case 13:
      case 14:
      case 15:
        return scanKey(static_cast<char>(scan_code::kF1 + (number - 11)));
      case 17:
      case 18:
      case 19:
      case 20:
      case 21:
        return scanKey(static_cast<char>(scan_code::kF1 + 5 + (number - 17)));
      case 23:
        return scanKey(scan_code::kF11);
      case 24:
        return scanKey(scan_code::kF12);
      default:
        return std::nullopt;
    }
  }

  int fd_;
  std::string pending_;
  bool ended_ = false;
};

// ---------------------------------------------------------------------------------------
// ScreenConsole

ScreenConsole::ScreenConsole(std::ostream* log, int inputFd)
    : grid_(kScreenRows, std::string(kScreenColumns, ' ')),
      written_(kScreenRows, false),
      log_(log),
      inputFd_(inputFd),
      input_(inputFd >= 0 ? std::make_unique<KeyReader>(inputFd) : nullptr) {}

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
  if (wait && log_ != nullptr) {
    log_->flush();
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
    if (log_ != nullptr) {
      log_->flush();
    }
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
    if (log_ != nullptr) {
      log_->flush();
    }
    input_->waitForKey(std::max(seconds, 0) * 1000);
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

// ---------------------------------------------------------------------------------------
// TerminalConsole

namespace {

// The terminal settings to put back, kept where a signal handler can reach them.
struct SavedTerminal {
  int fd = -1;
  termios original{};
  termios raw{};
};
SavedTerminal savedTerminal;
volatile sig_atomic_t rawModeActive = 0;

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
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

class TerminalConsole;
TerminalConsole* liveTerminal = nullptr;  // finished by the exit handler

void finishAtExit();

class TerminalConsole final : public Console {
 public:
  TerminalConsole(int inFd, int outFd) : outFd_(outFd), keys_(inFd) {
    static const bool exitHandlerSet = std::atexit(finishAtExit) == 0;
    (void)exitHandlerSet;
    enterRawMode(inFd);
    if (liveTerminal == nullptr) {
      liveTerminal = this;
    }
  }

  ~TerminalConsole() override {
    finish();
    if (liveTerminal == this) {
      liveTerminal = nullptr;
    }
  }

  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  void clearScreen() override {
    emit("\x1b[H\x1b[2J");
    row_ = 1;
    column_ = 1;
  }

  void moveTo(int row, int column) override {
    row_ = std::clamp(row, 1, kScreenRows);
    column_ = std::clamp(column, 1, kScreenColumns);
    emit("\x1b[" + std::to_string(row_) + ';' + std::to_string(column_) + 'H');
  }

  void print(std::string_view text) override {
    for (const char c : text) {
      output_ += cp437Glyph(static_cast<unsigned char>(c));
      if (++column_ > kScreenColumns) {
        // The terminal holds the cursor on column 80; DOS has moved on to the next row.
        lineEnd();
      }
    }
    flushWhenLarge();
  }

  void bell() override { emit("\a"); }

  std::string PollKey() override {
    std::optional<std::string> key = keys_.next(false);
    if (!key) {
      flush();
      return "";
    }
    return *key;
  }

  std::string waitKey() override {
    flush();
    std::optional<std::string> key = keys_.next(true);
    if (!key) {
      throw InputEnded();
    }
    return *key;
  }

  // The line may reach to column 79 of the row it starts on (at least one character), so
  // it never wraps and every character can be erased in place.
  std::string LinePrompt(std::string_view prompt) override {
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

  void Pause(int seconds) override {
    flush();
    keys_.waitForKey(std::max(seconds, 0) * 1000);
  }

  void flush() override {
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

  // Shows what is still buffered and gives the terminal back its settings; the screen and
  // the cursor stay as they are.
  void finish() {
    flush();
    leaveRawMode();
  }

 private:
  void lineEnd() override {
    output_ += "\r\n";  // the terminal scrolls on the bottom row as the screen does
    column_ = 1;
    row_ = std::min(row_ + 1, kScreenRows);
    flushWhenLarge();
  }

  // Blanks from a typed character's place to the end of the line typed; the cursor stays
  // there. The blanks go out directly: they must not move the tracked cursor or wrap.
  void eraseFrom(std::pair<int, int> place) {
    const int blanks = column_ - place.second + (row_ - place.first) * kScreenColumns;
    moveTo(place.first, place.second);
    output_.append(static_cast<std::size_t>(std::max(blanks, 0)), ' ');
    moveTo(place.first, place.second);
  }

  void emit(std::string_view bytes) {
    output_ += bytes;
    flushWhenLarge();
  }

  // Long passes print a counter per record: the terminal gets it a few times a second, not
  // once a record.
  void flushWhenLarge() {
    if (output_.size() >= kLargeOutput ||
        (!output_.empty() && std::chrono::steady_clock::now() - lastFlush_ >= kFlushInterval)) {
      flush();
    }
  }

  void enterRawMode(int inFd) {
    termios original{};
    if (rawModeActive != 0 || !::isatty(inFd) || ::tcgetattr(inFd, &original) != 0) {
      return;  // not a terminal (or one is raw already): bytes are read as they come
    }
    termios raw = original;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);  // ISIG stays: Ctrl-C ends
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    savedTerminal = SavedTerminal{inFd, original, raw};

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

    if (::tcsetattr(inFd, TCSANOW, &raw) == 0) {
      rawModeActive = 1;
      ownsRawMode_ = true;
    } else {
      restoreSignalActions();
    }
  }

  void leaveRawMode() {
    if (!ownsRawMode_) {
      return;
    }
    ownsRawMode_ = false;
    ::tcsetattr(savedTerminal.fd, TCSANOW, &savedTerminal.original);
    rawModeActive = 0;
    restoreSignalActions();
  }

  static void restoreSignalActions() {
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
      ::sigaction(kEndingSignals[i], &previousActions[i], nullptr);
    }
    ::sigaction(SIGTSTP, &previousStopAction, nullptr);
  }

  static constexpr std::size_t kLargeOutput = 16 * 1024;
  static constexpr std::chrono::milliseconds kFlushInterval{200};
  std::chrono::steady_clock::time_point lastFlush_ = std::chrono::steady_clock::now();

  int outFd_;
  KeyReader keys_;
  std::string output_;
  int row_ = 1;
  int column_ = 1;
  bool ownsRawMode_ = false;
};

// std::exit skips the destructors of the objects that main holds.
void finishAtExit() {
  if (liveTerminal != nullptr) {
    liveTerminal->finish();
  }
}

}  // namespace

std::unique_ptr<Console> makeTerminalConsole(int inFd, int outFd) {
  return std::make_unique<TerminalConsole>(inFd, outFd);
}

std::unique_ptr<Console> makeTerminalConsole() {
  return makeTerminalConsole(STDIN_FILENO, STDOUT_FILENO);
}

std::unique_ptr<Console> makeConsole() {
  if (::isatty(STDOUT_FILENO)) {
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

}  // namespace amorada
