#include "shared/key_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>
#include "tests/test_pipe.h"

namespace amorada {
namespace {

using testing::Pipe;

// ---------------------------------------------------------------------------------------
// What a DOS console gives for each key (the IBM PC keyboard BIOS, INT 16h, as BASIC's
// INKEY$ returns it): a key with a character gives that character; a key without one gives a
// zero byte and the key's code. The codes are written out here from that description, one by
// one, not taken from the reader.

std::string dos(int code) {
  return std::string{'\0', static_cast<char>(code)};
}

// The reader's own code for a key DOS has no code for: an escape sequence it does not know,
// Alt with a key DOS gives no Alt code for.
const std::string kNoDosKey = dos(static_cast<unsigned char>(kUnknownKeyCode));

const std::string kEscape = "\x1b";

// Keys without a character.
const int kUp = 0x48, kDown = 0x50, kLeft = 0x4B, kRight = 0x4D, kHome = 0x47, kEnd = 0x4F,
          kPageUp = 0x49, kPageDown = 0x51, kInsert = 0x52, kDelete = 0x53, kShiftTab = 0x0F;
const int kF[13] = {0, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44, 0x85, 0x86};

// Alt with a letter: the letter key's scan code.
struct AltKey {
  char key;
  int code;
};
const AltKey kAltLetters[] = {
    {'q', 0x10}, {'w', 0x11}, {'e', 0x12}, {'r', 0x13}, {'t', 0x14}, {'y', 0x15}, {'u', 0x16},
    {'i', 0x17}, {'o', 0x18}, {'p', 0x19}, {'a', 0x1E}, {'s', 0x1F}, {'d', 0x20}, {'f', 0x21},
    {'g', 0x22}, {'h', 0x23}, {'j', 0x24}, {'k', 0x25}, {'l', 0x26}, {'z', 0x2C}, {'x', 0x2D},
    {'c', 0x2E}, {'v', 0x2F}, {'b', 0x30}, {'n', 0x31}, {'m', 0x32},
};
// Alt with the number row: codes of their own, 0x78 (Alt+1) to 0x83 (Alt+=).
const AltKey kAltNumberRow[] = {
    {'1', 0x78}, {'2', 0x79}, {'3', 0x7A}, {'4', 0x7B}, {'5', 0x7C}, {'6', 0x7D},
    {'7', 0x7E}, {'8', 0x7F}, {'9', 0x80}, {'0', 0x81}, {'-', 0x82}, {'=', 0x83},
};
// Alt with the other keys of the enhanced (101-key) keyboard: the key's scan code.
const AltKey kAltOther[] = {
    {'[', 0x1A},
    {']', 0x1B},
    {';', 0x27},
    {'\'', 0x28},
    {'`', 0x29},
    {'\\', 0x2B},
    {',', 0x33},
    {'.', 0x34},
    {'/', 0x35},
    {'\r', 0x1C} /* Enter */,
    {'\t', 0xA5} /* Tab */,
    {'\x7f', 0x0E} /* Backspace */,
    {'\x08', 0x0E} /* Backspace as Ctrl-H */,
};
// With Shift as well, Alt gives the key's code: on the US layout these are the shifted keys.
const AltKey kAltShifted[] = {
    {'!', 0x78}, {'@', 0x79}, {'#', 0x7A}, {'$', 0x7B}, {'%', 0x7C}, {'^', 0x7D}, {'&', 0x7E},
    {'*', 0x7F}, {'(', 0x80}, {')', 0x81}, {'_', 0x82}, {'+', 0x83}, {'{', 0x1A}, {'}', 0x1B},
    {':', 0x27}, {'"', 0x28}, {'~', 0x29}, {'|', 0x2B}, {'<', 0x33}, {'>', 0x34}, {'?', 0x35},
};

struct Row {
  std::string bytes;  // what the terminal sends, all at once
  std::vector<std::string> keys;
};

std::vector<Row> keyTable() {
  std::vector<Row> rows = {
      // Keys with a character.
      {"a", {"a"}},
      {"Z", {"Z"}},
      {"5", {"5"}},
      {" ", {" "}},
      {"\t", {"\t"}},
      {"\x01", {"\x01"}},  // Ctrl-A
      {"\r", {"\r"}},      // Enter
      {"\n", {"\r"}},      // Enter of a terminal that maps CR to LF, a line of a pipe
      {"\r\n", {"\r"}},    // a line of a file: one Enter
      {"\r\n5", {"\r", "5"}},
      {"\x7f", {"\x08"}},  // Backspace
      {"\x08", {"\x08"}},
      {"é", {"\x82"}},  // UTF-8 typed: its code page 437 byte
      {"ü", {"\x81"}},
      {"€", {"?"}},  // no code page 437 form
      {"\xff", {"?"}},
      {"\xc3", {"?"}},  // cut short
      {"\xc3x", {"?", "x"}},
      {"é€5", {"\x82", "?", "5"}},

      // Escape, alone or before another Escape.
      {"\x1b", {kEscape}},
      {"\x1b\x1b", {kEscape, kEscape}},
      {"\x1b\x1b\x1b", {kEscape, kEscape, kEscape}},
      {"\x1b\x1b"
       "d",
       {kEscape, dos(0x20)}},
      {"\x1b\x1b[", {kEscape, dos(0x1A)}},   // Escape, Alt+[
      {"\x1b\x1b[1", {kEscape, kNoDosKey}},  // Escape, a sequence broken off
      {"\x1b\x1bO", {kEscape, dos(0x18)}},   // Escape, Alt+O
      {"\x1b\x1b\r", {kEscape, dos(0x1C)}},  // Escape, Alt+Enter

      // Arrows and the keys around them, as xterm, VT220 terminals and the Linux console send
      // them (normal and application cursor mode).
      {"\x1b[A", {dos(kUp)}},
      {"\x1bOA", {dos(kUp)}},
      {"\x1b[B", {dos(kDown)}},
      {"\x1bOB", {dos(kDown)}},
      {"\x1b[C", {dos(kRight)}},
      {"\x1bOC", {dos(kRight)}},
      {"\x1b[D", {dos(kLeft)}},
      {"\x1bOD", {dos(kLeft)}},
      {"\x1b[H", {dos(kHome)}},
      {"\x1bOH", {dos(kHome)}},
      {"\x1b[1~", {dos(kHome)}},
      {"\x1b[7~", {dos(kHome)}},
      {"\x1b[F", {dos(kEnd)}},
      {"\x1bOF", {dos(kEnd)}},
      {"\x1b[4~", {dos(kEnd)}},
      {"\x1b[8~", {dos(kEnd)}},
      {"\x1b[5~", {dos(kPageUp)}},
      {"\x1b[6~", {dos(kPageDown)}},
      {"\x1b[2~", {dos(kInsert)}},
      {"\x1b[3~", {dos(kDelete)}},
      {"\x1b[Z", {dos(kShiftTab)}},
      // With Shift, Ctrl or Alt (xterm's modifier parameter): the key itself.
      {"\x1b[1;5A", {dos(kUp)}},
      {"\x1b[1;3A", {dos(kUp)}},
      {"\x1b[1;2D", {dos(kLeft)}},
      {"\x1b[3;5~", {dos(kDelete)}},
      {"\x1bO1;2P", {dos(kF[1])}},
      {"\x1bO2Q", {dos(kF[2])}},
      // Alt before a whole sequence (rxvt and others): the key itself, one key.
      {"\x1b\x1b[A", {dos(kUp)}},
      {"\x1b\x1bOD", {dos(kLeft)}},
      {"\x1b\x1b[5~", {dos(kPageUp)}},
      {"\x1b\x1b[99~", {kNoDosKey}},

      // Function keys.
      {"\x1bOP", {dos(kF[1])}},
      {"\x1bOQ", {dos(kF[2])}},
      {"\x1bOR", {dos(kF[3])}},
      {"\x1bOS", {dos(kF[4])}},
      {"\x1b[P", {dos(kF[1])}},
      {"\x1b[1;2S", {dos(kF[4])}},
      {"\x1b[11~", {dos(kF[1])}},
      {"\x1b[12~", {dos(kF[2])}},
      {"\x1b[13~", {dos(kF[3])}},
      {"\x1b[14~", {dos(kF[4])}},
      {"\x1b[15~", {dos(kF[5])}},
      {"\x1b[17~", {dos(kF[6])}},
      {"\x1b[18~", {dos(kF[7])}},
      {"\x1b[19~", {dos(kF[8])}},
      {"\x1b[20~", {dos(kF[9])}},
      {"\x1b[21~", {dos(kF[10])}},
      {"\x1b[23~", {dos(kF[11])}},
      {"\x1b[24~", {dos(kF[12])}},
      {"\x1b[15;2~", {dos(kF[5])}},
      {"\x1b[[A", {dos(kF[1])}},  // the Linux console
      {"\x1b[[B", {dos(kF[2])}},
      {"\x1b[[C", {dos(kF[3])}},
      {"\x1b[[D", {dos(kF[4])}},
      {"\x1b[[E", {dos(kF[5])}},

      // Sequences no key of DOS matches: one key each, up to the final byte.
      {"\x1b[99~", {kNoDosKey}},
      {"\x1b[200~", {kNoDosKey}},  // the start of a bracketed paste
      {"\x1b[~", {kNoDosKey}},
      {"\x1b[E", {kNoDosKey}},  // the keypad's 5
      {"\x1b[G", {kNoDosKey}},
      {"\x1b[1;5E", {kNoDosKey}},
      {"\x1b[?1;2c", {kNoDosKey}},     // a private parameter
      {"\x1b[<0;10;5M", {kNoDosKey}},  // a mouse report
      {"\x1b[2 q", {kNoDosKey}},       // an intermediate byte
      {"\x1b[1;2!~", {kNoDosKey}},     // an intermediate byte before '~'
      {"\x1b[1;5:3;7;9;11;13;15;17;19A", {kNoDosKey}},
      {"\x1b[12345678901234567890~", {kNoDosKey}},
      {"\x1b[[F", {kNoDosKey}},
      {"\x1bOx", {kNoDosKey}},
      {"\x1bOZ", {kNoDosKey}},
      {"\x1bO5X", {kNoDosKey}},
      {"\x1bO~", {kNoDosKey}},
      // Broken off: what came is one key; a byte that stands in no sequence is its own key.
      {"\x1b[", {dos(0x1A)}},  // Alt+[
      {"\x1bO", {dos(0x18)}},  // Alt+Shift+O
      {"\x1b[1", {kNoDosKey}},
      {"\x1b[1;", {kNoDosKey}},
      {"\x1b[[", {kNoDosKey}},
      {"\x1bO1", {kNoDosKey}},
      {"\x1b[\r", {dos(0x1A), "\r"}},
      {"\x1b[15\r", {kNoDosKey, "\r"}},
      {"\x1b[15\x1b[A", {kNoDosKey, dos(kUp)}},
      {"\x1b[[\r", {kNoDosKey, "\r"}},
      {"\x1bO\r", {dos(0x18), "\r"}},
      {"\x1bO x", {dos(0x18), " ", "x"}},
      {"\x1bO1\x7f", {kNoDosKey, "\x08"}},

      // Alt with a key DOS gives no code for.
      {"\x1b ", {kNoDosKey}},
      {"\x1b\x01", {kNoDosKey}},  // Ctrl-Alt-A
      {"\x1b\x04", {kNoDosKey}},  // Ctrl-Alt-D
      {"\x1b\n", {kNoDosKey}},
      {"\x1b\r\n", {dos(0x1C)}},  // Alt+Enter as a line of a pipe ends: one key
      // Alt with a character beyond ASCII: the whole UTF-8 character goes with it.
      {"\x1b\xc3\xa9", {kNoDosKey}},          // Alt+é
      {"\x1b\xe2\x82\xac", {kNoDosKey}},      // Alt+€
      {"\x1b\xf0\x9f\x98\x80", {kNoDosKey}},  // Alt with an emoji
      {"\x1b\xc3", {kNoDosKey}},              // cut short
      {"\x1b\xc3x", {kNoDosKey, "x"}},
      {"\x1b\xe2\x82x", {kNoDosKey, "x"}},
      {"\x1b\xff", {kNoDosKey}},
      {"\x1b\xa9x", {kNoDosKey, "x"}},

      // Keys one after another, as they come when the program was busy.
      {"\x1b"
       "dd",
       {dos(0x20), "d"}},
      {"\x1b"
       "2\x1b[A2",
       {dos(0x79), dos(kUp), "2"}},
      {"\x1b[A\x1b[B\x1bOP", {dos(kUp), dos(kDown), dos(kF[1])}},
      {"\x1b[99~x\x1b[200~y\x1b[Zz\x1bOxw",
       {kNoDosKey, "x", kNoDosKey, "y", dos(kShiftTab), "z", kNoDosKey, "w"}},
      {"\x1b\x1b\x1b[A", {kEscape, dos(kUp)}},
      {"\x1b\xc3\xa9\xc3\xa9", {kNoDosKey, "\x82"}},
      {"é\x1b\x1b", {"\x82", kEscape, kEscape}},
  };
  const auto addAlt = [&rows](const AltKey& alt) {
    rows.push_back({kEscape + alt.key, {dos(alt.code)}});
  };
  for (const AltKey& alt : kAltLetters) {
    if (alt.key != 'o') {  // ESC O begins a sequence: Alt+Shift+O is in the table above
      addAlt({static_cast<char>(alt.key - 'a' + 'A'), alt.code});
    }
    addAlt(alt);
  }
  for (const AltKey& alt : kAltNumberRow) {
    addAlt(alt);
  }
  for (const AltKey& alt : kAltShifted) {
    addAlt(alt);
  }
  for (const AltKey& alt : kAltOther) {
    if (alt.key != '[') {  // ESC [ begins a sequence: in the table above
      addAlt(alt);
    }
  }
  return rows;
}

std::string shown(std::string_view bytes) {
  return ::testing::PrintToString(std::string(bytes));
}

// Every row of the table as the reader takes it from a descriptor: the bytes are written at
// once, and the input ends behind them.
TEST(KeyTable, EachSequenceGivesTheKeysDosGives) {
  const std::vector<Row> rows = keyTable();
  for (const Row& row : rows) {
    Pipe pipe;
    pipe.write(row.bytes);
    pipe.closeWriteEnd();
    KeyReader reader(pipe.readEnd());
    std::vector<std::string> keys;
    while (std::optional<std::string> key = reader.next(true)) {
      keys.push_back(*key);
    }
    EXPECT_EQ(keys, row.keys) << shown(row.bytes);
    EXPECT_TRUE(reader.ended()) << shown(row.bytes);
  }
  std::cout << "[          ] the key table covers " << rows.size() << " byte sequences\n";
}

// The same with the input still open: the reader takes the keys without waiting for more than
// the short wait for the rest of a key, and leaves nothing behind (no piece of a key becomes
// a key later).
TEST(KeyTable, EachSequenceIsTakenWholeWhileInputGoesOn) {
  for (const Row& row : keyTable()) {
    Pipe pipe;
    pipe.write(row.bytes);
    KeyReader reader(pipe.readEnd());
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < row.keys.size(); ++i) {
      if (std::optional<std::string> key = reader.next(false)) {
        keys.push_back(*key);
      }
    }
    EXPECT_EQ(keys, row.keys) << shown(row.bytes);
    EXPECT_EQ(reader.next(false), std::nullopt) << shown(row.bytes);
    EXPECT_FALSE(reader.ended());
  }
}

// A key decoded while more may come is the key of those bytes whatever follows them; with
// nothing to follow, every byte is taken by exactly one key, and a key is one byte or a zero
// byte and a code.
TEST(KeyTable, KeysDecidedEarlyStayDecidedWhateverFollows) {
  std::mt19937 random(26);
  const std::string alphabet =
      std::string("\x1b\x1b\x1b[[O;0125~AZdD\r\n\x7f\xc3\xa9\xe2\x82 ?<") + std::string(1, '\0');
  const auto randomBytes = [&](std::size_t most) {
    std::string bytes(1 + random() % most, ' ');
    for (char& c : bytes) {
      c = random() % 8 == 0 ? static_cast<char>(random() % 256)
                            : alphabet[random() % alphabet.size()];
    }
    return bytes;
  };
  for (int round = 0; round < 20000; ++round) {
    const std::string bytes = randomBytes(8);
    const std::optional<DecodedKey> early = decodeKey(bytes, true);
    const std::optional<DecodedKey> atEnd = decodeKey(bytes, false);
    ASSERT_TRUE(atEnd) << shown(bytes);
    ASSERT_GE(atEnd->used, 1u) << shown(bytes);
    ASSERT_LE(atEnd->used, bytes.size()) << shown(bytes);
    ASSERT_TRUE(atEnd->key.size() == 1 || (atEnd->key.size() == 2 && atEnd->key[0] == '\0'))
        << shown(bytes);
    if (!early) {
      continue;
    }
    // Enter does not wait for the LF of a CR LF pair (a terminal sends CR alone).
    if (bytes.ends_with('\r')) {
      continue;
    }
    ASSERT_EQ(early->key, atEnd->key) << shown(bytes);
    ASSERT_EQ(early->used, atEnd->used) << shown(bytes);
    const std::string longer = bytes + randomBytes(6);
    const std::optional<DecodedKey> later = decodeKey(longer, true);
    ASSERT_TRUE(later) << shown(longer);
    ASSERT_EQ(later->key, early->key) << shown(bytes) << " then " << shown(longer);
    ASSERT_EQ(later->used, early->used) << shown(bytes) << " then " << shown(longer);
  }
}

// An Escape at the end of what was read is Escape once the short wait is over; what comes
// later is a key of its own.
TEST(KeyReader, AnEscapeFollowedLaterIsEscapeThenTheKeys) {
  Pipe pipe;
  KeyReader reader(pipe.readEnd());
  pipe.write("\x1b");
  EXPECT_EQ(reader.next(true), kEscape);
  pipe.write("d");
  EXPECT_EQ(reader.next(true), "d");
  pipe.write("\x1b");
  EXPECT_EQ(reader.next(true), kEscape);
  pipe.write("[A");
  EXPECT_EQ(reader.next(true), "[");
  EXPECT_EQ(reader.next(true), "A");
  pipe.write("\x1b[");
  EXPECT_EQ(reader.next(true), dos(0x1A));
  pipe.write("A");
  EXPECT_EQ(reader.next(true), "A");
  pipe.write("\x1b\x1b");
  EXPECT_EQ(reader.next(true), kEscape);
  EXPECT_EQ(reader.next(true), kEscape);
  EXPECT_EQ(reader.next(false), std::nullopt);
}

// A line has no room for a key without a character: an escape sequence in it is left out,
// with its ESC.
TEST(KeyReader, ALineLeavesOutKeysWithoutACharacter) {
  Pipe pipe;
  pipe.write(
      "SMI\x1b"
      "dTH\r\n"
      "\x1b[A5\n"
      "\x1b\n"
      "a\x1b\x1b[Bb\x1b\xc3\xa9"
      "c\x1b[200~d\x1b"
      "2\n"
      "\x1b[1;5");
  pipe.closeWriteEnd();
  KeyReader reader(pipe.readEnd());
  EXPECT_EQ(reader.line(), "SMITH");
  EXPECT_EQ(reader.line(), "5");
  EXPECT_EQ(reader.line(), "");
  EXPECT_EQ(reader.line(), "abcd");
  EXPECT_EQ(reader.line(), "");
  EXPECT_EQ(reader.line(), std::nullopt);
}

}  // namespace
}  // namespace amorada
