// The real terminal: ANSI sequences on the normal screen (no alternate screen: the screen keeps
// what it shows when the program ends), the keyboard in raw mode, keys decoded from escape
// sequences, output buffered and written before any wait and a few times a second in passes.
//
// Everything drawn goes to a model of the 80x25 screen as well (the grid of a ScreenConsole),
// so the console always knows what the screen should show: after the program was stopped and
// goes on (Ctrl-Z, fg) and after the window changed its size it draws the whole screen again,
// in the program's own flow (the signals only ask for it) - at once while it waits for a key.
// A window smaller than 80x25 gets one line asking for a larger one instead of a broken
// drawing; a key or a line is taken only once the window is large enough again.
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
  // cursor stay as they are. In a window too small for the screen, the screen's rows follow
  // the notice as plain lines, so what the program last showed is not lost.
  void finish();

  // What the screen should show.
  const ScreenConsole& screen() const { return model_; }

 private:
  void lineEnd() override;
  // The cursor goes on to the next row after the model did; `scrolls`: from the bottom row.
  void toNextRow(bool scrolls);
  // Blanks from a typed character's place to the end of the line typed; the cursor stays
  // there.
  void eraseFrom(std::pair<int, int> place);
  void emit(std::string_view bytes);
  // Long passes print a counter per record: the terminal gets it a few times a second, not
  // once a record.
  void flushWhenLarge();

  // The next key for waitKey and LinePrompt, once the window is large enough.
  std::string nextKey();
  // Reads the window's size again and draws the screen again if a signal asked for it.
  void answerRepaintRequests();
  // While the window is too small: waits until it has grown. Keys typed meanwhile are dropped.
  void waitForLargeWindow();
  void readWindowSize();
  // The whole screen from the model and the cursor where it was; or, in a window too small,
  // the notice alone.
  void repaint();
  std::string smallWindowNotice() const;

  void enterRawMode(int inFd);
  void leaveRawMode();

  static constexpr std::size_t kLargeOutput = std::size_t{16} * 1024;
  static constexpr std::chrono::milliseconds kFlushInterval{200};
  std::chrono::steady_clock::time_point lastFlush_ = std::chrono::steady_clock::now();

  int outFd_;
  int wakeFd_;  // readable while a repaint request waits; -1 when another console takes them
  KeyReader keys_;
  ScreenConsole model_;
  std::string output_;
  int windowRows_ = kScreenRows;
  int windowColumns_ = kScreenColumns;
  bool tooSmall_ = false;
  bool ownsRawMode_ = false;
  int rawFd_ = -1;      // the terminal in raw mode
  termios original_{};  // its settings before
};

}  // namespace amorada
