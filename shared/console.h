// The 80x25 text screen and the keyboard. Text is code page 437 bytes, one column per byte:
// every byte is shown as its glyph, so text from data files can never drive the terminal.
// Keys come back as DOS gives them: one byte, or a zero byte and a scan code for arrow and
// function keys.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace amorada {

class KeyReader;  // decodes the keys that arrive as bytes on a descriptor

inline constexpr int kScreenRows = 25;
inline constexpr int kScreenColumns = 80;
inline constexpr int kStatusRow = 20;

// Standard input ended while the program waited for a key or a line.
class InputEnded : public std::runtime_error {
 public:
  InputEnded() : std::runtime_error("standard input ended while waiting for a key") {}
};

// Scan codes of keys without a character, as the second byte after the zero byte.
namespace scan_code {
inline constexpr char kUp = 72, kDown = 80, kLeft = 75, kRight = 77;
inline constexpr char kHome = 71, kEnd = 79, kPageUp = 73, kPageDown = 81;
inline constexpr char kInsert = 82, kDelete = 83;
inline constexpr char kF1 = 59;  // F1..F10 are 59..68
inline constexpr char kF11 = static_cast<char>(133), kF12 = static_cast<char>(134);
}  // namespace scan_code

class Console {
 public:
  virtual ~Console() = default;

  // Blanks the screen; the cursor goes to row 1, column 1.
  virtual void clearScreen() = 0;
  // Rows and columns count from 1.
  virtual void moveTo(int row, int column) = 0;
  // Writes code page 437 text at the cursor; it wraps at column 80 and scrolls at row 25.
  virtual void print(std::string_view text) = 0;
  // print, then the cursor goes to column 1 of the next row (scrolling at the bottom).
  void printLine(std::string_view text = {});
  // Places the cursor and prints; the screens are drawn this way, text by text.
  void printAt(int row, int column, std::string_view text);
  void printLineAt(int row, int column, std::string_view text);
  // A blank (a minus for a negative value), the digits, one trailing blank.
  void printNumber(long value);
  virtual void bell() = 0;

  // The key waiting in the keyboard buffer, taken from it, or "" when none waits. Never
  // waits, never echoes.
  virtual std::string PollKey() = 0;
  // The next key; blocks until one comes. Throws InputEnded when standard input ends.
  virtual std::string waitKey() = 0;
  // Prints the prompt, lets the operator type and edit a line (echoed as typed) and returns
  // it as code page 437 bytes, without the Enter. Throws InputEnded when input ends.
  virtual std::string LinePrompt(std::string_view prompt) = 0;
  // Waits `seconds`, or until a key is pressed; that key stays in the buffer. With standard
  // input at its end it does not wait for input that cannot come.
  virtual void Pause(int seconds) = 0;

  // Blanks columns 1-79 of the status row; the cursor ends at row 21, column 1.
  void ClearStatusRow();

  // Makes everything written so far visible (before waits, a few times a second in passes).
  virtual void flush() {}

 protected:
  // The line end of printLine: the cursor goes to column 1 of the next row, scrolling at the
  // bottom.
  virtual void lineEnd() = 0;
};

// An 80x25 grid that behaves as the screen does. Tests script keys and lines and read rows;
// when standard output is not a terminal (or one that cannot place the cursor), the programs
// draw on one and it writes each row's final text as a plain UTF-8 line when the row is
// blanked or scrolled away, and at finish().
// When its keys come from a terminal that gives its input line by line (a person types them),
// the rows holding text not written yet are written before each wait for input, so the question
// is seen before it is answered, and a key is the first character of a line (Enter for an
// empty one).
class ScreenConsole : public Console {
 public:
  // `log`: where plain lines go (nullptr: nowhere). `inputFd`: where keys come from when the
  // script is empty (-1: no such input, so an empty script means input has ended).
  explicit ScreenConsole(std::ostream* log = nullptr, int inputFd = -1);
  ~ScreenConsole() override;

  void clearScreen() override;
  void moveTo(int row, int column) override;
  void print(std::string_view text) override;
  void bell() override;
  std::string PollKey() override;
  std::string waitKey() override;
  std::string LinePrompt(std::string_view prompt) override;
  void Pause(int seconds) override;

  // Scripting for tests. Keys and lines are code page 437 bytes; a line is returned by the
  // next LinePrompt, a key by the next PollKey/waitKey (lines and keys are separate queues).
  void pushKey(std::string key);
  void pushKeys(std::string_view keys);  // one key per byte
  void pushLine(std::string line);

  // What the screen shows: a row as 80 code page 437 bytes (blank cells are blanks).
  std::string row(int row) const;
  // A row with trailing blanks removed.
  std::string rowText(int row) const;
  unsigned char cell(int row, int column) const;
  int cursorRow() const { return cursorRow_; }
  int cursorColumn() const { return cursorColumn_; }
  int bells() const { return bells_; }
  const std::vector<int>& pauses() const { return pauses_; }  // seconds of each Pause

  // Writes the rows still on the screen to the log (at the end of the program).
  void finish();

 private:
  void lineEnd() override;
  void logRow(int row);    // writes the row to the log if it holds text not yet logged
  void blankRow(int row);  // writes the row to the log first if it holds text
  void scrollUp();
  void advanceLine();
  std::optional<std::string> readKeyFromInput(bool wait);
  void beforeInputWait();  // writes what a person must see first, then flushes the log

  std::vector<std::string> grid_;
  std::vector<bool> written_;  // row holds text not yet logged
  int cursorRow_ = 1;
  int cursorColumn_ = 1;
  int bells_ = 0;
  std::vector<int> pauses_;
  std::deque<std::string> keys_;
  std::deque<std::string> lines_;
  std::ostream* log_;
  std::unique_ptr<KeyReader> input_;  // null without an input descriptor
  bool keysByLine_;                   // input from a terminal that gives it line by line
};

// The real terminal: ANSI sequences on the normal screen, raw keyboard, keys decoded from
// escape sequences. Raw mode is restored on every way out, signals included. It keeps a model
// of the screen and draws it whole again after Ctrl-Z and fg and when the window changes its
// size; a window smaller than 80x25 shows one line asking for a larger one instead.
std::unique_ptr<Console> makeTerminalConsole();
// The same on other descriptors (tests give it pipes or a pseudo-terminal).
std::unique_ptr<Console> makeTerminalConsole(int inFd, int outFd);

// The console the programs use: a TerminalConsole when standard output is a terminal that can
// place the cursor, else a ScreenConsole that writes plain lines to standard output and reads
// keys from standard input. TERM unset, empty or "dumb" names a terminal that cannot.
std::unique_ptr<Console> makeConsole();

// Call once before the program returns: writes what a ScreenConsole still holds, restores
// the terminal.
void finishConsole(Console& console);

// Writes the one-line report of a failed run to standard error (nothing when it is empty).
// On a terminal it starts on a fresh line: the screen's cursor may stand in mid-row.
void writeReport(const std::string& report);

// The end of every program's run: its report, then each warning of the file services (a file
// that could not be given back its owner), one line each after the program's name.
void writeReportAndWarnings(std::string_view program, const std::string& report);

// The first thing every program does: standard input, output and error that the caller closed
// are opened on /dev/null, so that no file the program opens later takes their numbers and
// receives the log's lines. A closed standard output is then a failure for
// finishStandardOutput.
void openClosedStandardDescriptors();

// The last thing every program does, on every way out: everything written to standard output
// is pushed out and its descriptor closed once (a copy of it, so nothing written later is
// lost); when any of that failed (a full disk under the log, /dev/full, a closed pipe), one line
// on standard error says so and the status becomes 74, whatever it was: the report the caller
// meant to read is not there. Otherwise `status` comes back unchanged.
int finishStandardOutput(std::string_view program, int status);

// writeReportAndWarnings, then finishStandardOutput: the status the program returns.
int endProgram(std::string_view program, const std::string& report, int status);

}  // namespace amorada
