#include "amaint/status_row.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>

#include "amaint/start_up.h"
#include "shared/exit_status.h"
#include "tests/test_support.h"

namespace amorada {
namespace {

using testing::directoryContents;
using testing::headerRecord;
using testing::logLines;
using testing::makeUser;
using testing::recordBytes;
using testing::rowWith;
using testing::writeFile;

// The day prompt of both purges, answered through the menu of a real run: a number of days is
// used as before, anything else is refused once confirmed, and the purge does nothing.
class DayPrompt : public testing::InTemporaryDirectory {
 protected:
  void SetUp() override {
    InTemporaryDirectory::SetUp();
    writeFile("X.CFG", "1\r\n2\r\n3\r\n4\r\n5\r\n");
    // A user and a message of 400 days, and a user and a message of today.
    writeFile("AMAST.DAT", recordBytes(makeUser({.alias = "OLD", .lastDateOn = "05-12-1991"})) +
                               recordBytes(makeUser({.alias = "NEW", .lastDateOn = kToday})));
    writeFile("AMSG.DAT", headerRecord("OLDKEY", "05-12-1991") + headerRecord("NEWKEY", kToday));
    writeFile("AMSG.INX", " 1 , 1 ,OLDKEY    \r\n 2 , 2 ,NEWKEY    \r\n");
  }
  static constexpr const char* kToday = "06-15-1992";

  // What a run showed and did that chose 2, then 3, each given `typed` and a Y, then 5.
  struct BothPurges {
    std::vector<std::string> lines;  // the log
    int bells = 0;
    std::vector<int> pauses;
    RunState state;
  };
  BothPurges runBothPurges(const std::string& typed) {
    std::ostringstream log;
    BothPurges run;
    run.state.today = [] { return std::string(kToday); };
    ScreenConsole screen(&log);
    screen.pushKeys("23");
    for (int purge = 0; purge < 2; ++purge) {
      screen.pushLine(typed);
      screen.pushLine("Y");
    }
    screen.pushKeys("5");
    std::string report;
    EXPECT_EQ(runMaintenance(screen, "/X.CFG", run.state, realOperations(), report),
              exit_status::kOk)
        << report;
    screen.finish();
    run.lines = logLines(log);
    run.bells = screen.bells();
    run.pauses = screen.pauses();
    return run;
  }
};

TEST_F(DayPrompt, ALimitThatIsNotANumberOfDaysIsRefusedAfterTheConfirmation) {
  struct Case {
    std::string typed;
    std::optional<std::string> shown;  // after "Not a number of days: "; none: accepted
  } const cases[] = {
      {"30", std::nullopt},
      {"0", std::nullopt},
      {"30.5", std::nullopt},
      {"", ""},
      {"-", "-"},
      {"- 1", "- 1"},
      {"+1", "+1"},
      {"3O", "3O"},
      {"30.", "30."},
      {" 30", " 30"},
      {"\x1b[2J", "\\x1B[2J"},
      // Escaped, a long answer is cut to what the row holds.
      {std::string(24, '\x01'),
       [] {
         std::string cut;
         for (int i = 0; i < 10; ++i) {
           cut += "\\x01";
         }
         return cut + "...";
       }()},
  };
  const auto before = directoryContents();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    testing::emptyCurrentDirectory();
    for (const auto& [name, bytes] : before) {
      writeFile(name, bytes);
    }
    const BothPurges run = runBothPurges(c.typed);
    const std::vector<std::string>& lines = run.lines;
    const long refusals = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.find("Not a number of days") != std::string::npos;
    });
    if (!c.shown) {
      EXPECT_EQ(refusals, 0);
      EXPECT_EQ(run.bells, 0);
      EXPECT_EQ(run.state.messagesRemoved, 1);
      EXPECT_EQ(run.state.usersRemoved, 1);
      EXPECT_EQ(testing::readFile("AMAST.DAT"),
                recordBytes(makeUser({.alias = "NEW", .lastDateOn = kToday})));
      continue;
    }
    // Each purge: a bell, the line, its pause, and back to the menu with no file touched.
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         rowWith({{15, "Not a number of days: " + *c.shown}})),
              2);
    EXPECT_EQ(refusals, 2);
    EXPECT_EQ(run.bells, 2);
    EXPECT_EQ(run.pauses, (std::vector<int>{3, 3}));
    EXPECT_EQ(run.state.messagesRemoved + run.state.usersRemoved + run.state.deletedThisRun, 0);
    EXPECT_EQ(directoryContents(), before);
  }
}

// A limit of -1 is a number of days: the message purge takes today's messages too, the user purge
// every user whose last visit is not in the future, and each confirmation shows it as it shows
// any limit (the message purge's number format puts the minus where the blank would stand).
TEST_F(DayPrompt, MinusOnePurgesTodaysMessagesAndVisitorsToo) {
  const BothPurges run = runBothPurges("-1");
  const std::vector<std::string>& lines = run.lines;
  const auto shown = [&](const std::string& row) {
    return std::count(lines.begin(), lines.end(), row);
  };
  EXPECT_EQ(
      shown(rowWith({{8, "If a caller has not called in-1 days they will be purged! <Y/N>: Y"}})),
      1);
  EXPECT_EQ(
      shown(rowWith({{8, "If a caller has not called in -1 days they will be purged! <Y/N>: Y"}})),
      1);
  EXPECT_EQ(
      shown(rowWith(
          {{15, "Message Purge in Progress...... Msgs:      Purged:"}, {52, " 0 "}, {66, " 2 "}})),
      1);
  EXPECT_EQ(run.bells, 0);
  // Both messages purged, none kept: the first purge of a run then leaves the files as they were.
  EXPECT_EQ(testing::readFile("AMSG.INX"), " 1 , 1 ,OLDKEY    \r\n 2 , 2 ,NEWKEY    \r\n");
  // Both users marked, today's visitor too, and removed.
  EXPECT_EQ(run.state.usersRemoved, 2);
  EXPECT_EQ(testing::readFile("AMAST.DAT"), "");
}

}  // namespace
}  // namespace amorada
