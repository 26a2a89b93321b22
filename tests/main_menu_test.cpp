/*
 * Drives MainMenu with keys queued on a ScreenConsole and with recording operations that append
 * their choice digit to a shared string. Each test then checks the exact screen, the order of
 * calls and the bell count. A test ends the menu loop with 5, or lets the queued keys run out so
 * that MainMenu throws InputEnded.
 */
#include "amaint/main_menu.h"

#include <gtest/gtest.h>

namespace amorada {
namespace {

// Holds one digit per operation call, in call order, for example "41234". SetUp clears it so that
// one test never sees another's calls.
std::string calls;
void recordReview(Console&, RunState&) {
  calls += "1";
}
void recordMessagePurge(Console&, RunState&) {
  calls += "2";
}
void recordUserPurge(Console&, RunState&) {
  calls += "3";
}
// Leaves text on the status row so that a test can check that the redraw wipes it.
void recordRebuild(Console& console, RunState&) {
  calls += "4";
  // An operation works on the status row below the menu.
  console.ClearStatusRow();
  console.moveTo(kStatusRow, 30);
  console.print("Index Recreation Complete!");
}
// Listed in menu order, so key n runs the operation that appends digit n.
const Operations kRecorded{recordReview, recordMessagePurge, recordUserPurge, recordRebuild};

std::string at(int column, const std::string& text) {
  // Turns a 1-based column into leading blanks: at(10, "X") gives nine blanks and then X.
  return std::string(static_cast<std::size_t>(column - 1), ' ') + text;
}

void expectMenu(const ScreenConsole& screen) {
  EXPECT_EQ(screen.rowText(1),
            at(10, "M O R V A L E   D O O R / U T I L I T Y    S O F T W A R E"));
  EXPECT_EQ(screen.rowText(2), "");
  EXPECT_EQ(screen.rowText(3), at(26, "Amorada Maintenance"));
  EXPECT_EQ(screen.rowText(4), at(26, std::string(23, '_')));
  EXPECT_EQ(screen.rowText(5), at(29, "v1.3      01/28/92"));
  EXPECT_EQ(screen.rowText(6), at(26, "Morvale Door Software"));
  EXPECT_EQ(screen.rowText(7), at(26, std::string(23, '_')));
  EXPECT_EQ(screen.rowText(8), "");
  EXPECT_EQ(screen.rowText(9), at(22, "(1) User Review/Maintenance"));
  EXPECT_EQ(screen.rowText(10), at(22, "(2) Purge Messages"));
  EXPECT_EQ(screen.rowText(11), at(22, "(3) Purge Users/Recreate Indexes"));
  EXPECT_EQ(screen.rowText(12), at(22, "(4) Recreate User Indexes"));
  EXPECT_EQ(screen.rowText(13), at(22, "(5) Exit"));
  // Uses row rather than rowText, so the 40 blanks of the input field after the prompt are checked
  // too.
  EXPECT_EQ(screen.row(16), at(28, "Your Choice: ") + std::string(40, ' '));
  for (int row : {14, 15, 17, 18, 19, 20, 21, 22, 23, 24, 25}) {
    EXPECT_EQ(screen.rowText(row), "") << "row " << row;
  }
  EXPECT_EQ(screen.cursorRow(), 16);
  // The prompt starts at column 28 and is 13 characters long, so the cursor waits at 28 + 13 = 41.
  EXPECT_EQ(screen.cursorColumn(), 41);
}

class MainMenuTest : public ::testing::Test {
 protected:
  void SetUp() override { calls.clear(); }
  ScreenConsole screen;
  RunState state;
};

TEST_F(MainMenuTest, DrawsTheMenuAndEndsOnFiveWithTheMenuLeftOnTheScreen) {
  screen.pushKeys("5");
  MainMenu(screen, state, kRecorded);
  expectMenu(screen);
  EXPECT_EQ(calls, "");
  EXPECT_EQ(screen.bells(), 0);
}

TEST_F(MainMenuTest, EveryOtherKeyRedrawsTheMenuAndDoesNothingElse) {
  // A NUL byte followed by a second byte forms a two-byte key. Like every other key here, such a
  // pair must only lead to a redraw.
  const std::string zero("\0", 1);
  for (const std::string& key :
       {std::string("0"), std::string("6"), std::string("9"), std::string("a"), std::string("\r"),
        std::string("\x1b"), std::string(" "), std::string("-"), std::string("."), zero + "H",
        zero + "P", zero + "K", zero + "M", zero + ";"}) {
    screen.pushKey(key);
  }
  screen.pushKeys("5");
  MainMenu(screen, state, kRecorded);
  EXPECT_EQ(calls, "");
  expectMenu(screen);
}

TEST_F(MainMenuTest, EachChoiceRunsItsOperationAndTheMenuIsDrawnAgain) {
  screen.pushKeys("4");
  screen.pushKeys("1234");
  screen.pushKeys("5");
  MainMenu(screen, state, kRecorded);
  EXPECT_EQ(calls, "41234");
  // The status row that the last operation wrote is gone with the redraw.
  expectMenu(screen);
}

// Only 4 is queued, so after the rebuild MainMenu redraws and then throws InputEnded while waiting
// for the next key. The activity it set for the rebuild stays in state.
TEST_F(MainMenuTest, RedrawClearsWhatAnOperationLeftOnTheStatusRow) {
  screen.pushKeys("4");
  EXPECT_THROW(MainMenu(screen, state, kRecorded), InputEnded);
  expectMenu(screen);
  EXPECT_EQ(state.activity, "index rebuild");
}

}  // namespace
}  // namespace amorada
