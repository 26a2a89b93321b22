#include "shared/console.h"
#include "shared/code_page_437.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shared/terminal_console.h"
#include "tests/test_pipe.h"

namespace amorada {
namespace {

using testing::Pipe;

std::string key(char scan) {
  return std::string{'\0', scan};
}

// What `fd` gives until it holds `text` (or five seconds pass).
std::string readUntil(int fd, std::string_view text) {
  std::string bytes;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (bytes.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 50) > 0) {
      char buffer[4096];
      const ssize_t count = ::read(fd, buffer, sizeof buffer);
      if (count > 0) {
        bytes.append(buffer, static_cast<std::size_t>(count));
      }
    }
  }
  return bytes;
}

constexpr std::string_view kClear = "\x1b[H\x1b[2J";

// ---------------------------------------------------------------------------------------
// Code page 437

TEST(CodePage437, GlyphsOfBytes) {
  struct Case {
    unsigned char byte;
    const char* glyph;
  } const cases[] = {
      {0x00, " "}, {0x01, "☺"}, {0x07, "•"}, {0x0A, "◙"},      {0x0D, "♪"},
      {0x1B, "←"}, {0x1F, "▼"}, {0x20, " "}, {'A', "A"},       {0x7E, "~"},
      {0x7F, "⌂"}, {0x80, "Ç"}, {0x82, "é"}, {0x9A, "Ü"},      {0xB0, "░"},
      {0xC9, "╔"}, {0xE1, "ß"}, {0xFE, "■"}, {0xFF, "\u00a0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cp437Glyph(c.byte), c.glyph) << "byte " << int{c.byte};
  }
}

TEST(CodePage437, EveryByteHasItsOwnGlyphAndComesBackFromIt) {
  std::set<std::string_view> seen;
  for (int b = 1; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    EXPECT_TRUE(seen.insert(cp437Glyph(byte)).second) << "byte " << b << " shares its glyph";
    if (b >= 0x20) {
      EXPECT_EQ(utf8ToCp437(cp437Glyph(byte)), std::string(1, static_cast<char>(b)))
          << "byte " << b;
    }
  }
  EXPECT_EQ(cp437ToUtf8("\x1b[2J\x07"), "←[2J•");
}

TEST(CodePage437, TypedTextBecomesBytes) {
  struct Case {
    const char* utf8;
    const char* cp437;
  } const cases[] = {
      {"Smith, J", "Smith, J"},
      {"é", "\x82"},
      {"Müller", "M\x81ller"},
      {"½ ░", "\xab \xb0"},
      {"€", "?"},                 // no form in the code page
      {"☺", "?"},                 // the glyph of a control byte is not typed as one
      {"日本x", "??x"},           // three-byte characters, each one '?'
      {"\xf0\x9f\x98\x80", "?"},  // four-byte character
      {"\xff", "?"},              // not UTF-8
      {"a\xc3", "a?"},            // cut short
      {"\xc3(", "?("},            // continuation missing
      {"\xc0\xaf", "??"},         // overlong
      {"\xed\xa0\x80", "?"},      // surrogate
      {"\x80z", "?z"},            // stray continuation byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8ToCp437(c.utf8), c.cp437) << c.utf8;
  }
}

// ---------------------------------------------------------------------------------------
// ScreenConsole: the grid

TEST(ScreenConsole, PrintsAtTheCursorAndWrapsAtColumn80) {
  ScreenConsole screen;
  screen.moveTo(3, 75);
  screen.print("0123456789");
  EXPECT_EQ(screen.row(3).substr(74), "012345");
  EXPECT_EQ(screen.rowText(4), "6789");
  EXPECT_EQ(screen.cursorRow(), 4);
  EXPECT_EQ(screen.cursorColumn(), 5);

  // The 80th character of a row takes the cursor to the next row.
  screen.moveTo(6, 71);
  screen.print("abcdefghij");
  EXPECT_EQ(screen.cell(6, 80), 'j');
  EXPECT_EQ(screen.cursorRow(), 7);
  EXPECT_EQ(screen.cursorColumn(), 1);
  EXPECT_EQ(screen.rowText(7), "");
  EXPECT_EQ(screen.row(7), std::string(80, ' '));
}

TEST(ScreenConsole, ScrollsAtTheBottomRow) {
  ScreenConsole screen;
  screen.moveTo(1, 1);
  screen.print("top");
  screen.moveTo(25, 1);
  screen.printLine("bottom");
  EXPECT_EQ(screen.rowText(24), "bottom");
  EXPECT_EQ(screen.rowText(25), "");
  EXPECT_EQ(screen.rowText(1), "");  // "top" scrolled away
  EXPECT_EQ(screen.cursorRow(), 25);
  EXPECT_EQ(screen.cursorColumn(), 1);

  // Printing into column 80 of row 25 scrolls as well.
  screen.moveTo(25, 79);
  screen.print("XY");
  EXPECT_EQ(screen.rowText(24), std::string(78, ' ') + "XY");
  EXPECT_EQ(screen.rowText(23), "bottom");
  EXPECT_EQ(screen.cursorRow(), 25);
  EXPECT_EQ(screen.cursorColumn(), 1);
}

TEST(ScreenConsole, ClearScreenBlanksEveryRowAndHomesTheCursor) {
  ScreenConsole screen;
  for (int r = 1; r <= kScreenRows; ++r) {
    screen.moveTo(r, 1);
    screen.print("row");
  }
  screen.clearScreen();
  for (int r = 1; r <= kScreenRows; ++r) {
    EXPECT_EQ(screen.row(r), std::string(80, ' ')) << "row " << r;
  }
  EXPECT_EQ(screen.cursorRow(), 1);
  EXPECT_EQ(screen.cursorColumn(), 1);
}

TEST(ScreenConsole, ClearStatusRowLeavesColumn80) {
  ScreenConsole screen;
  screen.moveTo(20, 1);
  screen.print(std::string(80, 'x'));
  screen.print("below");
  screen.ClearStatusRow();
  EXPECT_EQ(screen.row(20), std::string(79, ' ') + "x");
  EXPECT_EQ(screen.rowText(21), "below");
  EXPECT_EQ(screen.cursorRow(), 21);
  EXPECT_EQ(screen.cursorColumn(), 1);
}

TEST(ScreenConsole, NumbersTakeTwoColumnsMoreThanTheirDigits) {
  ScreenConsole screen;
  screen.moveTo(2, 10);
  screen.printNumber(30);
  EXPECT_EQ(screen.cursorColumn(), 14);
  screen.printNumber(-5);
  EXPECT_EQ(screen.cursorColumn(), 17);
  screen.printNumber(0);
  EXPECT_EQ(screen.rowText(2), std::string(9, ' ') + " 30 -5  0");
}

TEST(ScreenConsole, ScriptedKeysAndLines) {
  ScreenConsole screen;
  screen.pushKeys("a1");
  screen.pushKey(key(scan_code::kUp));
  screen.pushLine("Smith, J");
  EXPECT_EQ(screen.PollKey(), "a");
  EXPECT_EQ(screen.waitKey(), "1");
  EXPECT_EQ(screen.PollKey(), key(scan_code::kUp));
  EXPECT_EQ(screen.PollKey(), "");
  EXPECT_THROW(screen.waitKey(), InputEnded);

  screen.moveTo(20, 5);
  EXPECT_EQ(screen.LinePrompt("Name: "), "Smith, J");
  EXPECT_EQ(screen.rowText(20), "    Name: Smith, J");  // the prompt and the echo
  EXPECT_THROW(screen.LinePrompt(""), InputEnded);
}

TEST(ScreenConsole, CountsBellsAndRecordsPauses) {
  ScreenConsole screen;
  screen.bell();
  screen.bell();
  const auto start = std::chrono::steady_clock::now();
  screen.Pause(3);
  screen.Pause(1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(screen.bells(), 2);
  EXPECT_EQ(screen.pauses(), (std::vector<int>{3, 1}));
}

// ---------------------------------------------------------------------------------------
// ScreenConsole: the plain-line log

TEST(ScreenConsoleLog, WritesRowsWhenBlankedAndAtTheEnd) {
  std::ostringstream log;
  ScreenConsole screen(&log);
  screen.clearScreen();
  screen.moveTo(1, 10);
  screen.printLine("Menu");
  screen.moveTo(3, 5);
  screen.print("Choice \x1b[2J\x01");  // data bytes are glyphs, never a sequence
  screen.moveTo(20, 1);
  screen.print("Purging");
  screen.printNumber(5);
  screen.ClearStatusRow();  // the status row's old text goes to the log here
  screen.moveTo(20, 1);
  screen.print("Done");
  EXPECT_EQ(log.str(), "Purging 5\n");
  screen.clearScreen();
  screen.moveTo(2, 1);
  screen.print("AAAA");
  screen.moveTo(2, 1);
  screen.print("B");  // overwritten, not blanked: the row is logged once, as it ends
  screen.finish();
  screen.finish();
  EXPECT_EQ(log.str(),
            "Purging 5\n"
            "         Menu\n"
            "    Choice ←[2J☺\n"
            "Done\n"
            "BAAA\n");
  EXPECT_EQ(log.str().find('\x1b'), std::string::npos);
}

TEST(ScreenConsoleLog, WritesRowsThatScrollAway) {
  std::ostringstream log;
  std::string expected;
  {
    ScreenConsole screen(&log);
    for (int i = 1; i <= 30; ++i) {
      screen.printLine("line " + std::to_string(i));
      expected += "line " + std::to_string(i) + "\n";
    }
    EXPECT_EQ(log.str(), "line 1\nline 2\nline 3\nline 4\nline 5\nline 6\n");
  }  // the destructor writes the rest
  EXPECT_EQ(log.str(), expected);
}

// ---------------------------------------------------------------------------------------
// Keys from a descriptor

// The key table itself is in key_reader_test.cpp; here, the consoles that read keys with it.

TEST(KeyDecoding, TheConsolesGiveTheReadersKeys) {
  Pipe keys;
  keys.write(
      "\x1b[A\x1b"
      "d\x1b"
      "2\x1b[200~q\x1b");
  keys.closeWriteEnd();
  ScreenConsole screen(nullptr, keys.readEnd());
  EXPECT_EQ(screen.waitKey(), key(scan_code::kUp));
  EXPECT_EQ(screen.waitKey(), key(32));                       // Alt+D
  EXPECT_EQ(screen.waitKey(), key(121));                      // Alt+2
  EXPECT_EQ(screen.waitKey(), key(static_cast<char>(0xFF)));  // a key DOS does not have
  EXPECT_EQ(screen.waitKey(), "q");
  EXPECT_EQ(screen.waitKey(), "\x1b");  // Escape at the end of input
  EXPECT_THROW(screen.waitKey(), InputEnded);
}

TEST(KeyDecoding, LoneEscapeIsNotHeldBack) {
  Pipe keys;
  ScreenConsole screen(nullptr, keys.readEnd());
  keys.write("\x1b");
  EXPECT_EQ(screen.waitKey(), "\x1b");
  keys.write("[A");
  EXPECT_EQ(screen.waitKey(), "[");
  EXPECT_EQ(screen.waitKey(), "A");
}

TEST(ScreenConsoleInput, PollKeyNeverWaits) {
  Pipe keys;
  ScreenConsole screen(nullptr, keys.readEnd());
  screen.pushKeys("s");
  EXPECT_EQ(screen.PollKey(), "s");  // the script comes first
  EXPECT_EQ(screen.PollKey(), "");
  keys.write("q\x1b[B");
  EXPECT_EQ(screen.PollKey(), "q");
  EXPECT_EQ(screen.PollKey(), key(scan_code::kDown));
  keys.closeWriteEnd();
  EXPECT_EQ(screen.PollKey(), "");
  EXPECT_THROW(screen.waitKey(), InputEnded);
}

TEST(ScreenConsoleInput, LinesFromTheDescriptor) {
  Pipe input;
  input.write("3Smith, J\r\nnäme\n\nlast");
  input.closeWriteEnd();
  ScreenConsole screen(nullptr, input.readEnd());
  EXPECT_EQ(screen.waitKey(), "3");
  screen.moveTo(20, 1);
  EXPECT_EQ(screen.LinePrompt("? "), "Smith, J");
  EXPECT_EQ(screen.rowText(20), "? Smith, J");
  EXPECT_EQ(screen.LinePrompt(""), "n\x84me");
  EXPECT_EQ(screen.LinePrompt(""), "");
  EXPECT_EQ(screen.LinePrompt(""), "last");
  EXPECT_THROW(screen.LinePrompt(""), InputEnded);
}

TEST(ScreenConsoleInput, PauseEndsAtAWaitingKeyAndLeavesIt) {
  Pipe keys;
  ScreenConsole screen(nullptr, keys.readEnd());
  keys.write("7");
  const auto start = std::chrono::steady_clock::now();
  screen.Pause(5);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(screen.waitKey(), "7");

  keys.closeWriteEnd();  // no key can come: no wait either
  screen.Pause(5);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(screen.pauses(), (std::vector<int>{5, 5}));
}

// ---------------------------------------------------------------------------------------
// TerminalConsole on pipes

TEST(TerminalConsole, WritesGlyphsAndItsOwnSequencesOnly) {
  Pipe keys;
  Pipe screen;
  auto console = makeTerminalConsole(keys.readEnd(), screen.writeEnd());
  console->clearScreen();
  console->moveTo(2, 3);
  console->print("\x1b[31mX\x07");
  console->bell();
  EXPECT_FALSE(screen.readable());  // buffered until a wait
  keys.write("k");
  EXPECT_EQ(console->waitKey(), "k");
  EXPECT_EQ(screen.drain(), "\x1b[H\x1b[2J\x1b[2;3H←[31mX•\a");

  std::string everyByte;
  std::string glyphs;
  for (int b = 0; b < 256; ++b) {
    everyByte += static_cast<char>(b);
    glyphs += cp437Glyph(static_cast<unsigned char>(b));
    if (b % 80 == 79) {
      glyphs += "\r\n";  // after column 80 the cursor goes on to the next row itself
    }
  }
  console->moveTo(1, 1);
  console->print(everyByte);
  console->flush();
  EXPECT_EQ(screen.drain(), "\x1b[1;1H" + glyphs);
}

TEST(TerminalConsole, LineEndsAndWrapsFollowTheScreen) {
  Pipe keys;
  Pipe screen;
  auto console = makeTerminalConsole(keys.readEnd(), screen.writeEnd());
  console->moveTo(25, 78);
  console->print("abcde");
  console->printLine("f");
  console->ClearStatusRow();
  console->printNumber(-5);
  console->moveTo(30, 90);            // off the screen: held to its edge
  EXPECT_EQ(console->PollKey(), "");  // flushes before it returns nothing
  EXPECT_EQ(screen.drain(),
            "\x1b[25;78Habc\r\ndef\r\n\x1b[20;1H" + std::string(79, ' ') + "\r\n-5 \x1b[25;80H");
}

TEST(TerminalConsole, LinePromptEditsAndEchoes) {
  Pipe keys;
  Pipe screen;
  auto console = makeTerminalConsole(keys.readEnd(), screen.writeEnd());
  console->moveTo(20, 1);
  keys.write(
      "ab\x7f"
      "c\x1b[Ad\r");
  EXPECT_EQ(console->LinePrompt("? "), "acd");
  EXPECT_EQ(screen.drain(), "\x1b[20;1H? ab\x1b[20;4H \x1b[20;4Hcd");

  // Escape takes back the whole line; the line ends at column 79. Escape is pressed alone:
  // what follows it comes once the screen shows the line taken back, that is once the ESC has
  // been read and the short wait for the rest of a key is over (an ESC with bytes behind it
  // would be one key with them).
  console->moveTo(20, 70);
  keys.write("xy\x1b");
  std::string drawn;
  std::thread typist([&keys, &screen, &drawn] {
    drawn = readUntil(screen.readEnd(), "\x1b[20;70Hxy\x1b[20;70H  \x1b[20;70H");
    keys.write("0123456789ABC\r");
  });
  EXPECT_EQ(console->LinePrompt(""), "0123456789");
  typist.join();
  EXPECT_EQ(drawn + screen.drain(), "\x1b[20;70Hxy\x1b[20;70H  \x1b[20;70H0123456789\a\a\a");

  keys.write("abc");
  keys.closeWriteEnd();
  EXPECT_THROW(console->LinePrompt(""), InputEnded);
  EXPECT_THROW(console->waitKey(), InputEnded);
}

// Alt with a key, and sequences no key matches, are keys without a character: they type
// nothing into the line, no piece of them either, and Escape does not take the line back.
TEST(TerminalConsole, LinePromptTakesNoPieceOfAKeyWithoutACharacter) {
  Pipe keys;
  Pipe screen;
  auto console = makeTerminalConsole(keys.readEnd(), screen.writeEnd());
  console->moveTo(20, 1);
  keys.write(
      "ab\x1b"
      "dc\x1b[Z\x1b\xc3\xa9\x1b"
      "2\x1b[1;2!~\x1b[200~\x1bO\x1b\x1b[Ae\r");
  EXPECT_EQ(console->LinePrompt("? "), "abce");
  EXPECT_EQ(screen.drain(), "\x1b[20;1H? abce");
}

TEST(TerminalConsole, PauseLeavesTheKeyThatEndsIt) {
  Pipe keys;
  Pipe screen;
  auto console = makeTerminalConsole(keys.readEnd(), screen.writeEnd());
  console->print("wait");
  keys.write("\x1b[6~");
  const auto start = std::chrono::steady_clock::now();
  console->Pause(5);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(screen.drain(), "wait");
  EXPECT_EQ(console->PollKey(), key(scan_code::kPageDown));
}

TEST(TerminalConsole, KeepsTheScreenAndDrawsItWholeAgainWhenASignalAsks) {
  Pipe keys;
  Pipe screen;
  TerminalConsole console(keys.readEnd(), screen.writeEnd());
  console.clearScreen();
  console.printAt(2, 10, "Menu\x01");
  console.printAt(24, 78, "abcde");  // wraps at column 80
  console.printLine("!");            // and scrolls at the bottom: Menu goes to row 1
  console.moveTo(10, 5);
  keys.write(
      "ab\x7f"
      "c\r");
  EXPECT_EQ(console.LinePrompt("? "), "ac");  // b was erased

  std::vector<std::string> expected(kScreenRows + 1);
  expected[1] = "         Menu\x01";
  expected[10] = "    ? ac";
  expected[23] = std::string(77, ' ') + "abc";
  expected[24] = "de!";
  for (int r = 1; r <= kScreenRows; ++r) {
    EXPECT_EQ(console.screen().rowText(r), expected[r]) << "row " << r;
  }
  EXPECT_EQ(console.screen().cursorRow(), 10);
  EXPECT_EQ(console.screen().cursorColumn(), 9);

  const std::string repaint = std::string(kClear) + "\x1b[1;1H         Menu☺\x1b[10;1H    ? ac" +
                              "\x1b[23;1H" + std::string(77, ' ') + "abc\x1b[24;1Hde!" +
                              "\x1b[10;9H";  // the cursor back where it was
  screen.drain();
  EXPECT_EQ(console.PollKey(), "");
  EXPECT_EQ(screen.drain(), "") << "no repaint unless asked";

  ::raise(SIGWINCH);  // the window changed its size (and is large enough: a pipe has none)
  EXPECT_EQ(console.PollKey(), "");
  EXPECT_EQ(screen.drain(), repaint);

  ::raise(SIGCONT);  // the program goes on after Ctrl-Z
  keys.write("k");
  EXPECT_EQ(console.waitKey(), "k");
  EXPECT_EQ(screen.drain(), repaint);

  finishConsole(console);
  ::raise(SIGWINCH);  // after the end, nothing is drawn over what follows
  console.flush();
  EXPECT_EQ(screen.drain(), "");
}

TEST(TerminalConsole, AWaitForAKeyWakesUpToRepaintAndGoesOnWaiting) {
  Pipe keys;
  Pipe screen;
  TerminalConsole console(keys.readEnd(), screen.writeEnd());
  console.printAt(3, 3, "Delete JOHN?");
  std::string drawn;
  std::string redrawn;
  std::thread shell([&] {
    drawn = readUntil(screen.readEnd(), "JOHN?");
    ::kill(::getpid(), SIGCONT);
    redrawn = readUntil(screen.readEnd(), "\x1b[3;15H");
    keys.write("e");  // only now, or after five seconds of waiting for the repaint in vain
  });
  EXPECT_EQ(console.waitKey(), "e");
  shell.join();
  EXPECT_EQ(drawn, "\x1b[3;3HDelete JOHN?");
  EXPECT_EQ(redrawn, std::string(kClear) + "\x1b[3;1H  Delete JOHN?\x1b[3;15H");
}

// ---------------------------------------------------------------------------------------
// TerminalConsole on a pseudo-terminal: raw mode and its restoring

class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) {
      slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    }
  }
  ~PseudoTerminal() {
    if (slave_ >= 0) {
      ::close(slave_);
    }
    if (master_ >= 0) {
      ::close(master_);
    }
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  int slave() const { return slave_; }
  termios settings() const {
    termios t{};
    ::tcgetattr(slave_, &t);
    return t;
  }

  // The window's size, as a terminal emulator sets it (it also sends SIGWINCH; tests do).
  void resize(int columns, int rows) const {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    ::ioctl(master_, TIOCSWINSZ, &size);
  }
  // Output as the program wrote it (no CR added before LF).
  void keepOutputAsWritten() const {
    termios t = settings();
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    ::tcsetattr(slave_, TCSANOW, &t);
  }
  // Keys typed for a program that waits for them: it reads them as they come.
  void type(std::string_view keys) const {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Keys typed while nothing reads them; returns once they wait to be read (a key the program
  // is not reading now must be there before what the test does next).
  void typeAhead(std::string_view keys) const {
    type(keys);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int waiting = 0;
    while (::ioctl(slave_, FIONREAD, &waiting) == 0 && waiting == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ADD_FAILURE() << "the keys typed never wait to be read: " << keys;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  std::string readUntil(std::string_view text) const { return amorada::readUntil(master_, text); }

 private:
  int master_ = -1;
  int slave_ = -1;
};

TEST(TerminalConsoleRawMode, EnteredAndRestored) {
  PseudoTerminal terminal;
  ASSERT_GE(terminal.slave(), 0);
  const termios before = terminal.settings();
  ASSERT_TRUE(before.c_lflag & ICANON);
  struct sigaction interruptBefore {};
  ::sigaction(SIGINT, nullptr, &interruptBefore);

  auto console = makeTerminalConsole(terminal.slave(), terminal.slave());
  const termios raw = terminal.settings();
  EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO | IEXTEN));
  EXPECT_TRUE(raw.c_lflag & ISIG);  // Ctrl-C still interrupts
  EXPECT_FALSE(raw.c_iflag & (ICRNL | IXON));
  EXPECT_EQ(raw.c_cc[VMIN], 1);
  EXPECT_EQ(raw.c_cc[VTIME], 0);

  finishConsole(*console);
  const termios after = terminal.settings();
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  struct sigaction interruptAfter {};
  ::sigaction(SIGINT, nullptr, &interruptAfter);
  EXPECT_EQ(interruptAfter.sa_handler, interruptBefore.sa_handler);
}

// The child shares the pseudo-terminal with the test ("fast" death tests fork without exec).
TEST(TerminalConsoleRawModeDeathTest, SignalRestoresTheTerminalAndEnds) {
  GTEST_FLAG_SET(death_test_style, "fast");
  PseudoTerminal terminal;
  ASSERT_GE(terminal.slave(), 0);
  const termios before = terminal.settings();
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    EXPECT_EXIT(
        {
          auto console = makeTerminalConsole(terminal.slave(), terminal.slave());
          if (terminal.settings().c_lflag & ICANON) {
            ::_exit(1);  // raw mode was never entered
          }
          ::raise(signalNumber);
        },
        ::testing::ExitedWithCode(130), "");
    EXPECT_EQ(terminal.settings().c_lflag, before.c_lflag) << "signal " << signalNumber;
  }
}

// ---------------------------------------------------------------------------------------
// The window's size

TEST(TerminalConsoleSmallWindow, ShowsOneLineAndTakesNoKeyUntilTheWindowIsLargeEnough) {
  PseudoTerminal terminal;
  ASSERT_GE(terminal.slave(), 0);
  terminal.keepOutputAsWritten();
  terminal.resize(60, 20);
  const std::string notice = std::string(kClear) +
                             "Window 60x20: " + program_invocation_short_name +
                             " needs 80x25. Please make it larger.";
  TerminalConsole console(terminal.slave(), terminal.slave());
  console.clearScreen();
  console.printAt(3, 5, "Menu");
  console.moveTo(3, 10);
  std::string shown;
  std::string redrawn;
  std::thread operatorAtTheWindow([&] {
    shown = terminal.readUntil("larger.");
    terminal.typeAhead("x");  // at a screen the operator cannot see: dropped
    terminal.resize(80, 25);
    ::kill(::getpid(), SIGWINCH);
    redrawn = terminal.readUntil("\x1b[3;10H");
    terminal.type("k");
  });
  EXPECT_EQ(console.waitKey(), "k");
  operatorAtTheWindow.join();
  EXPECT_EQ(shown, notice) << "nothing of the drawing, the notice alone";
  EXPECT_EQ(redrawn, std::string(kClear) + "\x1b[3;1H    Menu\x1b[3;10H");

  // The window shrinks again and the program ends: what it showed last follows the notice as
  // plain lines.
  terminal.resize(60, 20);
  ::kill(::getpid(), SIGWINCH);
  console.printAt(5, 1, "Bye");
  finishConsole(console);
  EXPECT_EQ(terminal.readUntil("Bye\r\n"), notice + "\r\n    Menu\r\nBye\r\n");
}

TEST(TerminalConsoleTallWindow, ScrollingAtRow25RedrawsInsteadOfLeavingRow25) {
  PseudoTerminal terminal;
  ASSERT_GE(terminal.slave(), 0);
  terminal.keepOutputAsWritten();
  terminal.resize(80, 30);  // below row 25 the terminal would not scroll
  TerminalConsole console(terminal.slave(), terminal.slave());
  console.printAt(2, 1, "top");
  console.printLineAt(25, 1, "bottom");
  console.flush();
  const std::string drawn = "\x1b[2;1Htop\x1b[25;1Hbottom" + std::string(kClear) +
                            "\x1b[1;1Htop\x1b[24;1Hbottom\x1b[25;1H";
  EXPECT_EQ(terminal.readUntil(drawn), drawn);
}

// ---------------------------------------------------------------------------------------
// The console chosen

// Each case runs in a child whose standard output is the pseudo-terminal or a pipe.
TEST(MakeConsoleDeathTest, PlainLinesWithoutATerminalOrWithOneThatCannotPlaceTheCursor) {
  GTEST_FLAG_SET(death_test_style, "fast");
  PseudoTerminal terminal;
  ASSERT_GE(terminal.slave(), 0);
  Pipe pipe;
  struct Case {
    const char* term;  // nullptr: TERM unset
    bool toTerminal;
    bool plain;
  } const cases[] = {
      {"xterm-256color", true, false},
      {"dumb", true, true},
      {"", true, true},
      {nullptr, true, true},
      {"xterm-256color", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          ::dup2(terminal.slave(), STDIN_FILENO);
          ::dup2(c.toTerminal ? terminal.slave() : pipe.writeEnd(), STDOUT_FILENO);
          if (c.term != nullptr) {
            ::setenv("TERM", c.term, 1);
          } else {
            ::unsetenv("TERM");
          }
          const std::unique_ptr<Console> console = makeConsole();
          ::_exit(dynamic_cast<ScreenConsole*>(console.get()) != nullptr ? 1 : 2);
        },
        ::testing::ExitedWithCode(c.plain ? 1 : 2), "")
        << (c.term != nullptr ? c.term : "(unset)") << (c.toTerminal ? " at a terminal" : "");
  }
}

// TERM=dumb at a terminal: the terminal gives what is typed line by line.
TEST(ScreenConsoleInput, AtATerminalTheQuestionIsShownFirstAndAKeyIsALine) {
  PseudoTerminal terminal;
  ASSERT_GE(terminal.slave(), 0);
  ASSERT_TRUE(terminal.settings().c_lflag & ICANON);
  std::ostringstream log;
  ScreenConsole screen(&log, terminal.slave());
  screen.printAt(16, 28, "Your Choice:");
  terminal.typeAhead("1\n");
  EXPECT_EQ(screen.waitKey(), "1");
  EXPECT_EQ(log.str(), std::string(27, ' ') + "Your Choice:\n");  // written before the wait
  terminal.typeAhead("\n");
  EXPECT_EQ(screen.waitKey(), "\r");  // an empty line is Enter
  terminal.typeAhead("D, and more\nsmith\n");
  EXPECT_EQ(screen.waitKey(), "D");  // the rest of its line does not answer the next question
  screen.moveTo(12, 1);
  EXPECT_EQ(screen.LinePrompt("Name: "), "smith");
}

}  // namespace
}  // namespace amorada
