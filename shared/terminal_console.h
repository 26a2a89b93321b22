// The real terminal: ANSI sequences on the normal screen (no alternate screen: the screen keeps
// what it shows when the program ends), the keyboard in raw mode, keys decoded from escape
// sequences, output buffered and written before any wait and a few times a second in passes.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "shared/console.h"
#include "shared/key_reader.h"

namespace amorada {

class TerminalConsole final : public Console {
 public:
  // Keys come from `inFd` (raw mode when it is a terminal), the screen goes to `outFd`.
  TerminalConsole(int inFd, int outFd);
  ~TerminalConsole() override;

  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  void clearScreen() override;
  void moveTo(int row, int column) override;
  void print(std::string_view text) override;
  void bell() override;
  std::string PollKey() override;
  std::string waitKey() override;
  // The line may reach to column 79 of the row it starts on (at least one character), so it
  // never wraps and every character can be erased in place.
  std::string LinePrompt(std::string_view prompt) override;
  void Pause(int seconds) override;
  void flush() override;

  // Shows what is still buffered and gives the terminal back its settings; the screen and the
  // cursor stay as they are.
  void finish();

 private:
  void lineEnd() override;
  // Blanks from a typed character's place to the end of the line typed; the cursor stays
  // there. The blanks go out directly: they must not move the tracked cursor or wrap.
  void eraseFrom(std::pair<int, int> place);
  void emit(std::string_view bytes);
  // Long passes print a counter per record: the terminal gets it a few times a second, not
  // once a record.
  void flushWhenLarge();
  void enterRawMode(int inFd);
  void leaveRawMode();

  static constexpr std::size_t kLargeOutput = 16 * 1024;
  static constexpr std::chrono::milliseconds kFlushInterval{200};
  std::chrono::steady_clock::time_point lastFlush_ = std::chrono::steady_clock::now();

  int outFd_;
  KeyReader keys_;
  std::string output_;
  int row_ = 1;
  int column_ = 1;
  bool ownsRawMode_ = false;
  int rawFd_ = -1;      // the terminal in raw mode
  termios original_{};  // its settings before
};

}  // namespace amorada
