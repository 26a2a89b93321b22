#include "door/user_purge.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "amaint/user_purge_screen.h"
#include "door/index_files.h"
#include "shared/fault_injection.h"
#include "shared/file_error.h"
#include "shared/record_file.h"
#include "tests/test_support.h"

namespace amorada {
namespace {

namespace fs = std::filesystem;
using testing::entryBytes;
using testing::localMoment;
using testing::logLines;
using testing::makeUser;
using testing::PrintRecordingScreen;
using testing::readFile;
using testing::recordBytes;
using testing::rowWith;
using testing::userFileBytes;
using testing::writeFile;
using testing::writeUsers;

constexpr const char* kToday = "06-15-1992";
// Days before 06-15-1992.
constexpr const char* kToday0 = "06-15-1992";
constexpr const char* kAge1 = "06-14-1992";
constexpr const char* kAge30 = "05-16-1992";
constexpr const char* kAge31 = "05-15-1992";
constexpr const char* kAge400 = "05-12-1991";
constexpr const char* kTomorrow = "06-16-1992";
constexpr const char* kBlank = "          ";

UserRecord user(const std::string& alias, const char* lastDateOn, char deletedFlag = 'N') {
  return makeUser({.alias = alias, .lastDateOn = lastDateOn, .deletedFlag = deletedFlag});
}

UserRecord marked(UserRecord record) {
  record.markDeleted();
  return record;
}

class UserPurge : public testing::InTemporaryDirectory {
 protected:
  UserPurge() {
    state.today = [] { return std::string(kToday); };
    state.runMode = RunMode::Batch;
    state.userDayLimitText = "30";
  }
  RunState state;
};

// Records 3 and 7 of ten are too old; ANN and ANDY become records 3 and 7 once they are gone.
class TenUsers : public UserPurge {
 protected:
  void SetUp() override {
    UserPurge::SetUp();
    users = {
        user("BOB", kToday0),  user("CAROL", kAge1),    user("OLDTIMER", kAge31),
        user("ANN", kAge30),   user("dave", kTomorrow), user("EVE", kAge1, 'y'),
        user("GONE", kAge400), user("FRED", kAge30),    user("ANDY", kToday0),
        user("[NEO]", kAge1),
    };
    writeFile("AMAST.DAT", userFileBytes(users) + "a piece shorter than a record");
    writeFile("AMINDEX.BAK", "old");
  }
  std::vector<UserRecord> users;
};

TEST_F(TenUsers, BatchPurgeCompactsTheFileAndRebuildsTheIndexes) {
  // Left by a run that stopped during its copy: none of it may reach AMAST.DAT.
  writeFile("AMAST.NEW", std::string(12 * UserRecord::kLength, 'L'));
  std::ostringstream log;
  {
    PrintRecordingScreen screen(&log);
    purgeUsers(screen, state);
    EXPECT_EQ(screen.printedAt(kStatusRow, 31),
              (std::vector<std::string>{" 9 ", " 8 ", " 7 ", " 6 ", " 5 ", " 4 ", " 3 ", " 2 ",
                                        " 1 ", " 0 "}));
    EXPECT_EQ(screen.printedAt(kStatusRow, 43), (std::vector<std::string>{" 1 ", " 2 "}));
    EXPECT_EQ(screen.pauses(), std::vector<int>{3});
  }
  EXPECT_EQ(state.deletedThisRun, 2);
  EXPECT_EQ(readFile("AMAST.DAT"), userFileBytes({users[0], users[1], users[3], users[4], users[5],
                                                  users[7], users[8], users[9]}));
  EXPECT_FALSE(fs::exists("AMAST.NEW"));
  EXPECT_FALSE(fs::exists("AMINDEX.BAK"));
  EXPECT_EQ(readFile("AMINDEX.A"), entryBytes(3, "ANN") + entryBytes(7, "ANDY"));
  EXPECT_EQ(readFile("AMINDEX.B"), entryBytes(1, "BOB"));
  EXPECT_EQ(readFile("AMINDEX.C"), entryBytes(2, "CAROL"));
  EXPECT_EQ(readFile("AMINDEX.E"), entryBytes(5, "EVE"));
  EXPECT_EQ(readFile("AMINDEX.F"), entryBytes(6, "FRED"));
  EXPECT_EQ(readFile("AMINDEX"), entryBytes(4, "dave") + entryBytes(8, "[NEO]"));
  EXPECT_FALSE(fs::exists("AMINDEX.G"));
  EXPECT_FALSE(fs::exists("AMINDEX.O"));

  // No question in a batch run; the marking pass's counts stay until the rebuild's texts. The
  // work file left behind is discarded first, and the log says so.
  EXPECT_EQ(logLines(log),
            (std::vector<std::string>{
                rowWith({{15, "Discarded the unfinished work of an interrupted run"}}),
                rowWith({{15, "Caller Purge in Progress....."}}),
                rowWith({{15, "Processing User:      Purge:"}, {31, " 0 "}, {43, " 2 "}}),
                rowWith({{15, "Erasing Old Index Files......."}}),
                rowWith({{15, "Recreating Indexes:"}, {35, " 0 "}}),
                rowWith({{25, "Index Recreation Complete!"}}),
            }));
}

TEST_F(TenUsers, NobodyTooOldAndNoDeletionsLeaveEveryFileAsItWas) {
  writeFile("AMINDEX.A", entryBytes(4, "ANN"));
  users[5] = user("EVE", kAge1, 'Y');  // marked in an earlier run, stays marked
  writeUsers(users);
  state.userDayLimitText = "500";
  PrintRecordingScreen screen;
  purgeUsers(screen, state);
  EXPECT_EQ(state.deletedThisRun, 0);
  EXPECT_EQ(readFile("AMAST.DAT"), userFileBytes(users));
  EXPECT_EQ(readFile("AMINDEX.A"), entryBytes(4, "ANN"));
  EXPECT_EQ(readFile("AMINDEX.BAK"), "old");
  EXPECT_FALSE(fs::exists("AMAST.NEW"));
  EXPECT_EQ(screen.rowText(kStatusRow), rowWith({{25, "No Callers Purged"}}));
  EXPECT_EQ(screen.pauses(), std::vector<int>{3});
  EXPECT_TRUE(screen.printedAt(kStatusRow, 43).empty());
}

TEST_F(TenUsers, DeletionsEarlierInTheRunMakeThePurgeCompact) {
  // The review deleted EVE; nobody is old enough for this limit.
  users[5] = user("EVE", kAge1, 'Y');
  writeUsers(users);
  state.deletedThisRun = 1;
  state.userDayLimitText = "500";
  PrintRecordingScreen screen;
  purgeUsers(screen, state);
  EXPECT_EQ(state.deletedThisRun, 1);
  EXPECT_EQ(readFile("AMAST.DAT"), userFileBytes({users[0], users[1], users[2], users[3], users[4],
                                                  users[6], users[7], users[8], users[9]}));
  EXPECT_EQ(readFile("AMINDEX.F"), entryBytes(7, "FRED"));

  // A second purge of the same run goes on counting from there, and compacts again.
  state.userDayLimitText = "30";
  PrintRecordingScreen again;
  purgeUsers(again, state);
  EXPECT_EQ(again.printedAt(kStatusRow, 43), (std::vector<std::string>{" 2 ", " 3 "}));
  EXPECT_EQ(state.deletedThisRun, 3);
  EXPECT_EQ(readFile("AMAST.DAT"),
            userFileBytes({users[0], users[1], users[3], users[4], users[7], users[8], users[9]}));
}

TEST_F(UserPurge, TheDayLimitIsTheNumberAtTheStartOfItsTextAndTheAgeMustExceedIt) {
  const std::vector<UserRecord> users = {
      user("TODAY", kToday0),  user("ONE", kAge1),        user("THIRTY", kAge30),
      user("THIRTY1", kAge31), user("FUTURE", kTomorrow), user("NODATE", kBlank),
  };
  struct Case {
    std::string limitText;
    std::vector<std::string> kept;
  } const cases[] = {
      {"30", {"TODAY", "ONE", "THIRTY", "FUTURE"}},
      {"30.5", {"TODAY", "ONE", "THIRTY", "FUTURE"}},
      {" 3 0 days", {"TODAY", "ONE", "THIRTY", "FUTURE"}},
      {"29.9", {"TODAY", "ONE", "FUTURE"}},
      {"", {"TODAY", "FUTURE"}},
      {"DAYS", {"TODAY", "FUTURE"}},
      {"-1", {"FUTURE"}},
      {"999999999", {"TODAY", "ONE", "THIRTY", "THIRTY1", "FUTURE", "NODATE"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limitText);
    writeUsers(users);
    state.deletedThisRun = 0;
    state.userDayLimitText = c.limitText;
    ScreenConsole screen;
    purgeUsers(screen, state);
    std::vector<std::string> kept;
    const std::string file = readFile("AMAST.DAT");
    for (std::size_t at = 0; at + UserRecord::kLength <= file.size(); at += UserRecord::kLength) {
      std::string alias = file.substr(at + UserRecord::kAlias.offset, UserRecord::kAlias.width);
      kept.push_back(alias.erase(alias.find_last_not_of(' ') + 1));
    }
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(state.deletedThisRun, static_cast<int>(users.size() - c.kept.size()));
  }
}

TEST_F(UserPurge, TheOperatorConfirmsTheLimitWithAWholeLineYOrN) {
  const std::vector<UserRecord> users = {user("ONE", kAge1), user("THIRTY1", kAge31),
                                         user("OLD", kAge400)};
  writeUsers(users);
  state.runMode = RunMode::Interactive;
  state.userDayLimitText = "";  // a batch run's limit is not used
  std::ostringstream log;
  {
    ScreenConsole screen(&log);
    // 45 is refused by N after three answers that count as neither; then 30 is confirmed.
    for (const char* line : {"45", "YES", "", " y", "n", "30", "y"}) {
      screen.pushLine(line);
    }
    purgeUsers(screen, state);
  }
  const auto question = [](const std::string& days, const std::string& answer) {
    return rowWith({{8, "If a caller has not called in " + days +
                            " days they will be purged! <Y/N>: " + answer}});
  };
  const std::vector<std::string> lines = logLines(log);
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 8),
            (std::vector<std::string>{
                rowWith({{15, "Purge Callers Older Than How Many Days?: 45"}}),
                question("45", "YES"),
                question("45", ""),
                question("45", " y"),
                question("45", "n"),
                rowWith({{15, "Purge Callers Older Than How Many Days?: 30"}}),
                question("30", "y"),
                rowWith({{15, "Caller Purge in Progress....."}}),
            }));
  EXPECT_EQ(state.deletedThisRun, 2);
  EXPECT_EQ(readFile("AMAST.DAT"), userFileBytes({users[0]}));
}

// The users found too old are marked a window of 64 records at a time, under one lock over
// the records from the window's first user found too old to its last.
TEST_F(UserPurge, AUserIsMarkedOnlyIfStillTooOldWhenReadAgainUnderTheLock) {
  constexpr int kWindow = 64;
  std::vector<UserRecord> users = {user("ONE", kAge1), user("TWO", kAge1), user("VISITOR", kAge31),
                                   user("MIDDLE", kAge1), user("CHANGED", kAge31)};
  while (users.size() < kWindow) {
    users.push_back(user("YOUNG" + std::to_string(users.size()), kAge1));
  }
  users.push_back(user("NEXT", kAge1));  // the first record of the second window
  writeUsers(users);
  // The door writes after the pass has tested its copy read in bulk, before the lock: VISITOR
  // calls in, MIDDLE (between two users found too old) and CHANGED get another visit count.
  // The clock is read once per test of a record: calls 1 to 64 test the first window's copies,
  // calls 65 and 66 test VISITOR and CHANGED read again under the lock, call 67 tests NEXT.
  int calls = 0;
  const UserRecord visited = user("VISITOR", kToday0);
  UserRecord middle = users[3];
  middle.setTimesOnToday(3);
  UserRecord changed = users[4];
  changed.setTimesOnToday(7);
  std::string record5AfterMarking;
  const std::time_t noon = std::time(nullptr);
  state.now = [&] {
    ++calls;
    RecordFile door("AMAST.DAT", UserRecord::kLength, OpenMode::kReadWriteCreate);
    if (calls == kWindow) {
      door.writeRecord(3, visited.bytes);
      door.writeRecord(4, middle.bytes);
      door.writeRecord(5, changed.bytes);
    } else if (calls == kWindow + 3) {
      record5AfterMarking =
          readFile("AMAST.DAT").substr(4 * UserRecord::kLength, UserRecord::kLength);
    }
    return noon;
  };
  ScreenConsole screen;
  purgeUsers(screen, state);
  EXPECT_EQ(calls, kWindow + 3);
  EXPECT_EQ(state.deletedThisRun, 1);
  EXPECT_EQ(record5AfterMarking, recordBytes(marked(changed)));  // the door's change is kept
  users[2] = visited;
  users[3] = middle;
  users.erase(users.begin() + 4);
  EXPECT_EQ(readFile("AMAST.DAT"), userFileBytes(users));
}

// Three users last on 30 days before the 15th: a limit of 30 keeps them on the 15th and purges
// them on the 16th. The clock passes midnight before the third user is tested, and the pass
// takes the new day for that user only.
TEST_F(UserPurge, APassThatRunsPastMidnightTakesTheNewDayForTheUsersAfterIt) {
  const std::vector<UserRecord> users = {user("ONE", kAge30), user("TWO", kAge30),
                                         user("THREE", kAge30)};
  writeUsers(users);
  int readings = 0;
  state.now = [&] {
    // One reading for each test of a user: the first two before midnight.
    return ++readings <= 2 ? localMoment(1992, 6, 15, 23, 59, 59)
                           : localMoment(1992, 6, 16, 0, 0, 1);
  };
  int asked = 0;
  state.today = [&] {
    ++asked;
    return std::string(readings <= 2 ? kToday : kTomorrow);
  };
  ScreenConsole screen;
  purgeUsers(screen, state);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(state.deletedThisRun, 1);
  EXPECT_EQ(readFile("AMAST.DAT"), userFileBytes({users[0], users[1]}));
}

TEST_F(TenUsers, ALockHeldByAnotherProcessEndsTheRunAndLeavesTheFileAsItWas) {
  struct Case {
    std::int16_t lockedRecord;
    std::string expected;  // AMAST.DAT afterwards
  } const cases[] = {
      // Record 3 is the first one to mark: nothing is written.
      {3, userFileBytes(users) + "a piece shorter than a record"},
      // Record 7 is the second: the first mark stays.
      {7, userFileBytes({users[0], users[1], marked(users[2]), users[3], users[4], users[5],
                         users[6], users[7], users[8], users[9]}) +
              "a piece shorter than a record"},
      // Record 5 is not marked, though it lies between the two that are: both are marked under
      // locks of their own records. The compaction needs the whole file: the marks stay.
      {5, userFileBytes({users[0], users[1], marked(users[2]), users[3], users[4], users[5],
                         marked(users[6]), users[7], users[8], users[9]}) +
              "a piece shorter than a record"},
  };
  const std::string before = readFile("AMAST.DAT");
  // The door holds its lock for longer than the purge waits for it.
  state.recordLockWait = std::chrono::milliseconds(10);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lockedRecord);
    writeFile("AMAST.DAT", before);
    state.deletedThisRun = 0;
    RecordFile door("AMAST.DAT", UserRecord::kLength, OpenMode::kReadWriteCreate);
    door.lockRecord(c.lockedRecord);
    ScreenConsole screen;
    try {
      purgeUsers(screen, state);
      ADD_FAILURE() << "no lock conflict";
    } catch (const FileError& error) {
      EXPECT_TRUE(error.isLockConflict()) << error.what();
      EXPECT_EQ(error.file(), "AMAST.DAT");
    }
    EXPECT_EQ(readFile("AMAST.DAT"), c.expected);
    EXPECT_FALSE(fs::exists("AMAST.NEW"));
    EXPECT_EQ(readFile("AMINDEX.BAK"), "old");
  }
}

// The door locks a record for the moment of a write: the purge waits for the lock of a user it
// marks, then tests the user again under it and marks and compacts as if nothing had happened.
TEST_F(TenUsers, ARecordLockHeldForAMomentIsWaitedFor) {
  const std::string before = readFile("AMAST.DAT");
  {
    // The same purge without the door, its run lock let go at the end of the block.
    ScreenConsole quiet;
    RunState whole;
    whole.today = state.today;
    whole.runMode = RunMode::Batch;
    whole.userDayLimitText = "30";
    purgeUsers(quiet, whole);
  }
  const std::string purged = readFile("AMAST.DAT");
  writeFile("AMAST.DAT", before);

  auto door =
      std::make_unique<RecordFile>("AMAST.DAT", UserRecord::kLength, OpenMode::kReadWriteCreate);
  door->lockRecord(3);  // OLDTIMER, the first user the purge marks
  // The door lets its lock go when the purge asks for the lock a third time, having been
  // refused twice (the window of every user it marks, then OLDTIMER's record): it is waiting.
  int asked = 0;
  fault_injection::setObserver([&](const char* operation, const std::string& file) {
    if (std::string_view(operation) == "lock" && file == "AMAST.DAT" && ++asked == 3) {
      door.reset();  // closing the door's descriptor lets its lock go
    }
  });
  ScreenConsole screen;
  EXPECT_NO_THROW(purgeUsers(screen, state));
  fault_injection::setObserver({});
  EXPECT_EQ(door, nullptr) << "the purge asked for the lock " << asked << " times";
  EXPECT_EQ(readFile("AMAST.DAT"), purged);
}

}  // namespace
}  // namespace amorada
