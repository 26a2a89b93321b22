#include "amaint/user_review.h"

#include <filesystem>
#include <functional>

#include <unistd.h>

#include "shared/durable_files.h"
#include "shared/format_error.h"
#include "tests/test_support.h"

namespace amorada {
namespace {

using testing::makeUser;
using testing::readFile;
using testing::recordBytes;
using testing::writeUsers;

// A screen that remembers the alias of every user screen it was asked for a key on.
class ReviewScreen : public ScreenConsole {
 public:
  std::string waitKey() override {
    if (rowText(1).find("A M O R A D A") != std::string::npos) {
      shown.push_back(std::string(row(6).substr(32, 10)));
    }
    if (beforeKey) {
      beforeKey();
    }
    return ScreenConsole::waitKey();
  }
  std::string LinePrompt(std::string_view prompt) override {
    statusAtPrompt.push_back(rowText(kStatusRow));
    return ScreenConsole::LinePrompt(prompt);
  }
  std::vector<std::string> shown;
  std::vector<std::string> statusAtPrompt;  // the status row as each search prompt came
  std::function<void()> beforeKey;
};

class UserReview : public testing::InTemporaryDirectory {
 protected:
  void SetUp() override {
    InTemporaryDirectory::SetUp();
    writeUsers({
        makeUser({.logonName = "JOHN SMITH", .alias = "JOHNNY"}),
        makeUser({.logonName = "MARY SMITHERS", .alias = "Smitty"}),
        makeUser({.logonName = "OLD SMITH", .alias = "GONE", .deletedFlag = 'Y'}),
        makeUser({.logonName = "PETE", .alias = "SMOKEY"}),
        makeUser({.logonName = "ANNE SMITH", .alias = "ANNIE", .deletedFlag = 'y'}),
    });
  }
  std::vector<std::string> search(const std::string& text, const std::string& keys) {
    ReviewScreen screen;
    screen.pushLine(text);
    for (char key : keys) {
      screen.pushKey(std::string(1, key));
    }
    reviewUsers(screen, state);
    return screen.shown;
  }
  RunState state;
};

TEST_F(UserReview, FindsLiveUsersByAnyPartOfLogonNameOrAlias) {
  using Shown = std::vector<std::string>;
  struct Case {
    std::string text;
    Shown shown;
  } const cases[] = {
      {"SMI", {"JOHNNY    ", "Smitty    ", "ANNIE     "}},
      {"smi", {"JOHNNY    ", "Smitty    ", "ANNIE     "}},  // the typed text is upper-cased
      {"S", {"JOHNNY    ", "Smitty    ", "SMOKEY    ", "ANNIE     "}},
      {"SM", {"JOHNNY    ", "Smitty    ", "SMOKEY    ", "ANNIE     "}},  // logon names
      {"SMO", {"SMOKEY    "}},   // found by its alias and its logon name: shown once
      {"MITTY", {}},             // stored in lower case: never found
      {"NNY ", {"JOHNNY    "}},  // the filler behind the alias takes part
      {"JOHN SMITH ", {"JOHNNY    "}},
      {"GONE", {}},                // deleted users are never shown
      {std::string(26, 'A'), {}},  // longer than either field
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(search(c.text, std::string(10, '\r')), c.shown);
  }
  EXPECT_EQ(state.deletedThisRun, 0);
}

TEST_F(UserReview, ShowsEveryFieldWholeAtItsPlace) {
  writeUsers({makeUser({.logonName = "JOHN SMITH", .alias = "JOHNNY", .timesOnToday = -2}),
              makeUser({.logonName = "JOHN DOE", .timesOnToday = 0})});
  ReviewScreen screen;
  screen.pushLine("john");
  screen.pushKeys("\r\r");
  std::vector<std::vector<std::string>> screens;
  screen.beforeKey = [&] {
    std::vector<std::string> rows;
    for (int row = 1; row <= kScreenRows; ++row) {
      rows.push_back(screen.rowText(row));
    }
    rows.push_back(std::to_string(screen.cursorRow()) + "," +
                   std::to_string(screen.cursorColumn()));
    screens.push_back(rows);
  };
  reviewUsers(screen, state);
  ASSERT_EQ(screens.size(), 2u);
  const std::string indent(14, ' ');
  const std::vector<std::string> expected = {
      indent + "A M O R A D A   M A I N T E N A N C E",
      indent + std::string(45, '_'),
      "",
      indent + "Pin Number      : 12345",
      indent + "Logon Name      : JOHN SMITH",
      indent + "Alias           : JOHNNY",
      indent + "City            : SPRINGFIELD",
      indent + "State           : IL",
      indent + "Last Date On    : 01-28-1992",
      indent + "Last Time On    : 21:15:00",
      indent + "Sex             : M",
      indent + "Age             : 34",
      indent + "Times On Today  :-2",
      "",
      "",
      indent + "<C/R>=Continue Search, <D>=Delete, <E>=End",
      "",
      "",
      "",
      "",
      "",
      "",
      "",
      "",
      "",
      "16,57",
  };
  EXPECT_EQ(screens[0], expected);
  EXPECT_EQ(screens[1][12], indent + "Times On Today  : 0");
  // Fields are shown whole: the filler of the 25-byte logon name stands on the screen.
  EXPECT_EQ(screen.row(5).substr(32, 25), "JOHN DOE                 ");
}

TEST_F(UserReview, EmptyLineReturnsWithoutOpeningTheFile) {
  std::filesystem::remove("AMAST.DAT");
  EXPECT_EQ(search("", ""), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists("AMAST.DAT"));
}

TEST_F(UserReview, KeysContinueDeleteOrEndTheSearch) {
  const std::string before = readFile("AMAST.DAT");
  // Enter, blank, an arrow key: each goes on; E ends at once.
  EXPECT_EQ(search("S", " \rE"),
            (std::vector<std::string>{"JOHNNY    ", "Smitty    ", "SMOKEY    "}));
  EXPECT_EQ(search("S", "e"), std::vector<std::string>{"JOHNNY    "});
  EXPECT_EQ(readFile("AMAST.DAT"), before);

  // D deletes the user shown and the search goes on to later matches.
  EXPECT_EQ(search("SMI", "dxD"),
            (std::vector<std::string>{"JOHNNY    ", "Smitty    ", "ANNIE     "}));
  EXPECT_EQ(state.deletedThisRun, 2);
  std::string expected = before;
  expected[0 * 387 + 362] = 'Y';
  expected[4 * 387 + 362] = 'Y';
  EXPECT_EQ(readFile("AMAST.DAT"), expected);
  EXPECT_EQ(search("SMI", "\r\r\r"), std::vector<std::string>{"Smitty    "});
}

TEST_F(UserReview, DeletionKeepsAChangeTheDoorMadeWhileTheScreenWasShown) {
  ReviewScreen screen;
  screen.pushLine("PETE");
  screen.pushKey("D");
  UserRecord changed = makeUser({.logonName = "PETE", .alias = "SMOKEY", .timesOnToday = 9});
  changed.setText(UserRecord::kLastDateOn, "12-12-2026");
  screen.beforeKey = [&] {
    UserMasterFile door;
    door.open();
    door.lockRecord(4);
    door.writeRecord(4, changed);
    door.unlockRecord(4);
  };
  reviewUsers(screen, state);
  UserMasterFile users;
  users.open();
  UserRecord expected = changed;
  expected.markDeleted();
  EXPECT_EQ(users.readRecord(4).bytes, expected.bytes);
}

TEST_F(UserReview, ARecordLockedByTheDoorEndsTheReviewWithNothingChanged) {
  const std::string before = readFile("AMAST.DAT");
  UserMasterFile door;
  door.open();
  door.lockRecord(1);
  ReviewScreen screen;
  screen.pushLine("JOHN");
  screen.pushKey("D");
  try {
    reviewUsers(screen, state);
    FAIL() << "the deletion went ahead under the door's lock";
  } catch (const FileError& failure) {
    EXPECT_TRUE(failure.isLockConflict());
  }
  EXPECT_EQ(readFile("AMAST.DAT"), before);
  EXPECT_EQ(state.deletedThisRun, 0);
}

// A purge run from another shell puts a new AMAST.DAT in place while a user is on the screen:
// the record number may now belong to someone else. D writes nothing, says why, and the
// search begins again, on the new file.
TEST_F(UserReview, DeletionOnAReplacedFileWritesNothingAndTheSearchBeginsAgain) {
  ReviewScreen screen;
  screen.pushLine("SMITH");
  screen.pushKey("D");
  screen.beforeKey = [&] {
    screen.beforeKey = nullptr;
    writeUsers({makeUser({.logonName = "ANNE SMITH", .alias = "ANNIE"})}, "AMAST.NEW");
    replaceFile("AMAST.NEW", "AMAST.DAT");
  };
  const UserRecord annie = makeUser({.logonName = "ANNE SMITH", .alias = "ANNIE"});
  // Found again on the new file, then ended.
  screen.pushLine("SMITH");
  screen.pushKey("E");
  reviewUsers(screen, state);
  EXPECT_EQ(screen.shown, (std::vector<std::string>{"JOHNNY    ", "ANNIE     "}));
  EXPECT_EQ(screen.statusAtPrompt,
            (std::vector<std::string>{
                "", std::string(14, ' ') +
                        "AMAST.DAT was changed meanwhile; search for the user again"}));
  EXPECT_EQ(state.deletedThisRun, 0);
  EXPECT_EQ(readFile("AMAST.DAT"), recordBytes(annie));
}

TEST_F(UserReview, AFileTooLargeForTheDoorsRecordNumbersIsRefusedUntouched) {
  const std::string users = readFile("AMAST.DAT");
  ASSERT_EQ(truncate("AMAST.DAT", 32768L * 387), 0);  // sparse beyond the five users
  ReviewScreen screen;
  screen.pushLine("SMI");
  screen.pushKey("D");
  EXPECT_THROW(reviewUsers(screen, state), FormatError);
  EXPECT_TRUE(screen.shown.empty());
  EXPECT_EQ(std::filesystem::file_size("AMAST.DAT"), 32768u * 387);
  std::ifstream in("AMAST.DAT", std::ios::binary);
  std::string start(users.size(), '\0');
  in.read(start.data(), static_cast<std::streamsize>(start.size()));
  EXPECT_EQ(start, users);
}

}  // namespace
}  // namespace amorada
