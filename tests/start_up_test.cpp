/*
 * Tests amaint's start-up: turning program arguments into a DOS-style command tail, parsing that
 * tail, and how runMaintenance refuses it or dispatches to batch or menu mode. Each StartUp test
 * runs in a temporary directory holding a six-line X.CFG. runMaintenance is given recording
 * Operations that append to the global calls string, so a test can see which operations ran and in
 * what order. The one-line report for standard error is captured in report. The later tests check
 * the configuration file limits, reading faults, file and lock failures, and user master files of
 * the older 165-byte record size.
 */
#include "amaint/start_up.h"

#include <filesystem>

#include <cerrno>

#include "door/user_master_file.h"
#include "shared/exit_status.h"
#include "shared/fault_injection.h"
#include "shared/file_error.h"
#include "tests/test_support.h"

namespace amorada {
namespace {

TEST(CommandTail, JoinsArgumentsDropsLeadingBlanksAndUpperCases) {
  // No arguments give an empty tail, which the parse test below treats as invalid.
  EXPECT_EQ(commandTailFromArguments({}), "");
  EXPECT_EQ(commandTailFromArguments({"/x.cfg"}), "/X.CFG");
  EXPECT_EQ(commandTailFromArguments({"  /door.cfg", "/mdays:30", "/Cdays:60"}),
            "/DOOR.CFG /MDAYS:30 /CDAYS:60");
  // Joining with a space gives " /a b"; dropping the leading blank leaves "/A B", so an empty
  // argument adds nothing.
  EXPECT_EQ(commandTailFromArguments({"", "/a b"}), "/A B");
  // Only the letters a-z are upper-cased; every other byte, including those above 0x7F, stays as
  // it is.
  EXPECT_EQ(commandTailFromArguments({"/\xe9t\xe9"}), "/\xe9T\xe9");  // only a-z change
}

TEST(CommandTail, ParsesEachFormOfTheCommandLine) {
  // valid is always checked; mode, name and both limit texts are compared only for valid rows.
  // That is why the invalid rows carry placeholder values.
  struct Case {
    const char* tail;
    bool valid;
    RunMode mode;
    const char* name;
    const char* messageLimit;
    const char* userLimit;
  } const cases[] = {
      {"", false, RunMode::Interactive, "", "", ""},
      {"X.CFG", false, RunMode::Interactive, "", "", ""},
      {"/X.CFG", true, RunMode::Interactive, "X.CFG", "", ""},
      {"/X.CFG   ", true, RunMode::Interactive, "X.CFG", "", ""},
      {"/DOORS/X.CFG", true, RunMode::Interactive, "DOORS/X.CFG", "", ""},
      {"/X.CFG /MDAYS:30", false, RunMode::Interactive, "", "", ""},
      {"/X.CFG /MDAYS:30 /CDAYS:60", true, RunMode::Batch, "X.CFG", "30", "60"},
      {"/X.CFG/MDAYS:30 /CDAYS:60", true, RunMode::Batch, "X.CFG", "30", "60"},
      {"/X.CFG /CDAYS:60 /MDAYS:30", false, RunMode::Interactive, "", "", ""},
      {"/X.CFG /MDAYS: /CDAYS:60", true, RunMode::Batch, "X.CFG", "", "60"},
      {"/X.CFG /MDAYS:30 /CDAYS:", true, RunMode::Batch, "X.CFG", "30", ""},
      {"/X.CFG /MDAYS:30  /CDAYS:60 ", true, RunMode::Batch, "X.CFG", "30", "60 "},
      {"/X.CFG /CDAYS:60", false, RunMode::Interactive, "", "", ""},
      {"/X.CFG/CDAYS:60", false, RunMode::Interactive, "", "", ""},
      {"/", true, RunMode::Interactive, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    const CommandLine line = parseCommandTail(c.tail);
    EXPECT_EQ(line.valid, c.valid);
    // A refused parse has nothing else checked, so its mode and texts may be anything.
    if (!c.valid) {
      continue;
    }
    EXPECT_EQ(line.runMode, c.mode);
    EXPECT_EQ(line.configurationFileName, c.name);
    EXPECT_EQ(line.messageDayLimitText, c.messageLimit);
    // The user limit keeps all the text after /CDAYS:, trailing blank included (the "60 " row).
    // Judging it as a number is left to runMaintenance, which refuses "90 " in the day-limit test.
    EXPECT_EQ(line.userDayLimitText, c.userLimit);
  }
}

// Records which operations a run called, in order.
std::string calls;
// The four recorders log only their name and, for the purges, the day-limit text they read from
// RunState. A run's order of operations can be read straight from calls.
void recordReview(Console&, RunState&) {
  calls += "review ";
}
void recordMessagePurge(Console&, RunState& state) {
  calls += "messages(" + state.messageDayLimitText + ") ";
}
void recordUserPurge(Console&, RunState& state) {
  calls += "users(" + state.userDayLimitText + ") ";
}
void recordRebuild(Console&, RunState&) {
  calls += "rebuild ";
}
// Positions follow Operations' order: review, message purge, user purge, rebuild. The failure test
// confirms this, since its second slot is reported as the message purge and its third as the user
// purge.
const Operations kRecorded{recordReview, recordMessagePurge, recordUserPurge, recordRebuild};

// calls is a global, so SetUp clears it for every test. Tests that run several cases clear it
// again themselves.
class StartUp : public testing::InTemporaryDirectory {
 protected:
  void SetUp() override {
    InTemporaryDirectory::SetUp();
    calls.clear();
    testing::writeFile("X.CFG", "one\r\ntwo\r\nthree\r\nfour\r\nfive\r\nsix\r\n");
  }
  // screen, state and report are shared by every run() in one test, so a later run sees what an
  // earlier one left there.
  int run(std::string_view tail) { return runMaintenance(screen, tail, state, kRecorded, report); }

  ScreenConsole screen;
  RunState state;
  std::string report;
};

TEST_F(StartUp, UsageScreenWithItsBell) {
  // Text placed before the run lets the row 3 check show that the usage screen clears what was on
  // the console.
  screen.moveTo(3, 3);
  screen.print("left over");
  EXPECT_EQ(run(""), exit_status::kUsage);
  EXPECT_EQ(screen.bells(), 1);
  EXPECT_EQ(screen.rowText(3), "");
  EXPECT_EQ(screen.rowText(7), "Command Line Prameters Missing or Invalid");
  EXPECT_EQ(screen.rowText(9), "Format: /xxxxxx.CFG /MDAYS:yyy /CDAYS:zzz");
  EXPECT_EQ(screen.rowText(12),
            std::string(14, ' ') + "xxxxxx.CFG   Amorada Configuration File Name");
  EXPECT_EQ(screen.rowText(15),
            std::string(14, ' ') + "yyy          Delete msg if msg is older than yyy days");
  EXPECT_EQ(screen.rowText(16),
            std::string(14, ' ') + "zzz          Delete User if Door not Accessed in zzz days");
  // The cursor is left at column 1 of the row below the last usage line, row 16.
  EXPECT_EQ(screen.cursorRow(), 17);
  EXPECT_EQ(screen.cursorColumn(), 1);
  EXPECT_EQ(calls, "");
  // Besides the screen, an empty tail writes a one-line hint to the report, pointing to both run
  // forms.
  EXPECT_EQ(report,
            "amaint: no configuration file given (amaint /FILE.CFG for the menu, amaint /FILE.CFG "
            "/MDAYS:m /CDAYS:c for a batch run); see amaint --help");
}

// A refused command line names what is wrong in one line for standard error (cron mails it),
// beside the usage screen, before any file is opened.
TEST_F(StartUp, RefusedCommandLinesSayWhatIsWrong) {
  struct Case {
    const char* tail;
    const char* line;
  } const cases[] = {
      {"X.CFG /MDAYS:30 /CDAYS:90",
       "amaint: X.CFG: the configuration file's name is written with a / in front, as in "
       "/AMORADA.CFG; see amaint --help"},
      {"/X.CFG /MDAYS:30",
       "amaint: /MDAYS:30 is given without /CDAYS:; a batch run takes both; see amaint --help"},
      {"/X.CFG /CDAYS:90",
       "amaint: /CDAYS:90 is given without /MDAYS:; a batch run takes both; see amaint --help"},
      {"/X.CFG /CDAYS:90 /MDAYS:30",
       "amaint: /MDAYS: comes before /CDAYS:, as in /FILE.CFG /MDAYS:m /CDAYS:c; see amaint "
       "--help"},
      {"/X.CFG /MDAYS:3O /CDAYS:90",
       "amaint: /MDAYS:3O: the day limit is not a number of days; see amaint --help"},
      {"/X.CFG /MDAYS:30 /CDAYS:+5",
       "amaint: /CDAYS:+5: the day limit is not a number of days; see amaint --help"},
      // A unit's quoted name holding a keyword: the parse alone would purge by 30.
      {"/AMORADA.CFG /MDAYS:30 /MDAYS:9999 /CDAYS:9999",
       "amaint: /MDAYS: is given twice; a batch run takes each keyword once, as in /FILE.CFG "
       "/MDAYS:m /CDAYS:c; see amaint --help"},
      {"/X.CFG /MDAYS:30 /CDAYS:90 /CDAYS:90",
       "amaint: /CDAYS: is given twice; a batch run takes each keyword once, as in /FILE.CFG "
       "/MDAYS:m /CDAYS:c; see amaint --help"},
      {"/X.CFG /MDAYS:30 /CDAYS:90 /MDAYS:1",
       "amaint: /MDAYS: is given twice; a batch run takes each keyword once, as in /FILE.CFG "
       "/MDAYS:m /CDAYS:c; see amaint --help"},
      {"/BBS/DOORS/X.CFG /MDAYS:30 /CDAYS:90",
       "amaint: /BBS/DOORS/X.CFG: amaint reads the configuration file from the current folder, "
       "which must be the door's; in a crontab: cd /path/to/door && amaint /X.CFG /MDAYS:m "
       "/CDAYS:c"},
      {"/DOORS/X.CFG",
       "amaint: /DOORS/X.CFG: amaint reads the configuration file from the current folder, "
       "which must be the door's; in a crontab: cd /path/to/door && amaint /X.CFG /MDAYS:m "
       "/CDAYS:c"},
  };
  // DOORS/X.CFG exists, so the two path rows are refused because the name holds a folder, not
  // because the file is missing.
  std::filesystem::create_directory("DOORS");
  testing::writeFile("DOORS/X.CFG", "one\r\ntwo\r\nthree\r\nfour\r\nfive\r\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    // A fresh console per case lets row 7 prove that each refusal draws its own usage screen.
    ScreenConsole usage;
    EXPECT_EQ(runMaintenance(usage, c.tail, state, kRecorded, report), exit_status::kUsage);
    EXPECT_EQ(report, c.line);
    EXPECT_EQ(usage.rowText(7), "Command Line Prameters Missing or Invalid");
    // A refused line calls no operation: calls stays empty however many cases run.
    EXPECT_EQ(calls, "");
  }
  // A keyword written against the name is no folder.
  EXPECT_EQ(run("/X.CFG/MDAYS:30 /CDAYS:90"), exit_status::kOk);
}

TEST_F(StartUp, BatchRunPurgesMessagesThenUsersAndNeverShowsTheMenu) {
  // The lower-case name is accepted because the tail is upper-cased first. A batch run calls the
  // two purges in order and neither review nor rebuild.
  EXPECT_EQ(run("/x.cfg /MDAYS:30 /CDAYS:90"), exit_status::kOk);  // the name in any case
  EXPECT_EQ(calls, "messages(30) users(90) ");
  EXPECT_EQ(state.runMode, RunMode::Batch);
  // Row 16 holds the menu's "Your Choice:" prompt in interactive runs. Here it stays empty.
  EXPECT_EQ(screen.rowText(16), "");
}

// Accepted limits include 0, negatives and decimals with digits on both sides. A leading +, a lone
// or trailing dot, a trailing blank, a doubled minus and letters are refused.
TEST_F(StartUp, BatchDayLimitsThatAreNotNumbersOfDaysShowTheUsageScreenBeforeAnyFileIsOpened) {
  struct Case {
    const char* messageLimit;
    const char* userLimit;
    bool accepted;
  } const cases[] = {
      {"30", "90", true},   {"0", "0", true},     {"30.5", "1.25", true}, {"-1", "-1", true},
      {"-0.5", "90", true}, {"", "90", false},    {"30", "", false},      {"+30", "90", false},
      {"3O", "90", false},  {"30.", "90", false}, {".5", "90", false},    {"30", "9O", false},
      {"30", "90 ", false}, {"--1", "90", false}, {"30", "-", false},     {"abc", "xyz", false},
  };
  for (const auto& c : cases) {
    // For the first case this builds " /MDAYS:30 /CDAYS:90", appended to "/X.CFG" below.
    const std::string limits = std::string(" /MDAYS:") + c.messageLimit + " /CDAYS:" + c.userLimit;
    SCOPED_TRACE(limits);
    // The fixture clears calls only once, so every case clears it again.
    calls.clear();
    ScreenConsole usage;
    EXPECT_EQ(runMaintenance(usage, "/X.CFG" + limits, state, kRecorded, report),
              c.accepted ? exit_status::kOk : exit_status::kUsage);
    if (c.accepted) {
      EXPECT_EQ(calls, std::string("messages(") + c.messageLimit + ") users(" + c.userLimit + ") ");
      continue;
    }
    EXPECT_EQ(calls, "");
    EXPECT_EQ(usage.bells(), 1);
    EXPECT_EQ(usage.rowText(7), "Command Line Prameters Missing or Invalid");
    // Refused before the configuration file is looked at: a missing one makes no difference.
    ScreenConsole noConfiguration;
    // NONE.CFG does not exist, yet the status is still kUsage rather than kConfiguration: the
    // limits are judged before the configuration file.
    EXPECT_EQ(runMaintenance(noConfiguration, "/NONE.CFG" + limits, state, kRecorded, report),
              exit_status::kUsage);
    // Every refused case with a message limit of 30 has the user limit wrong.
    const bool messageLimitBad = std::string_view(c.messageLimit) != "30";
    EXPECT_EQ(report, "amaint: " +
                          (messageLimitBad ? "/MDAYS:" + std::string(c.messageLimit)
                                           : "/CDAYS:" + std::string(c.userLimit)) +
                          ": the day limit is not a number of days; see amaint --help");
  }
  // After all the runs, accepted ones included, nothing but X.CFG was created in the folder.
  EXPECT_EQ(testing::directoryContents().size(), 1u) << "only X.CFG";
}

TEST_F(StartUp, InteractiveRunShowsTheMenuUntilChoiceFive) {
  // Choice 5 leaves the menu at once, so the run ends kOk having called no operation.
  screen.pushKeys("5");
  EXPECT_EQ(run("/X.CFG"), exit_status::kOk);
  EXPECT_EQ(state.runMode, RunMode::Interactive);
  // The prompt sits 27 columns in on row 16, the row the other tests check to tell whether the
  // menu was drawn.
  EXPECT_EQ(screen.rowText(16), std::string(27, ' ') + "Your Choice:");
  EXPECT_EQ(calls, "");
}

TEST_F(StartUp, UnusableConfigurationEndsTheRunBeforeAnyDataFile) {
  struct Case {
    const char* what;
    // A null pointer means the case removes X.CFG and writes nothing, leaving no file at all.
    const char* contents;  // nullptr: no such file
  } const cases[] = {
      {"missing", nullptr},
      {"empty", ""},
      {"four lines", "1\r\n2\r\n3\r\n4\r\n"},
      {"four lines, the last without its line end", "1\r\n2\r\n3\r\n4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove("X.CFG");
    if (c.contents != nullptr) {
      testing::writeFile("X.CFG", c.contents);
    }
    // One key is pushed per case, and both runs below must leave it unread.
    screen.pushKeys("5");
    // Four lines are too few in either mode; the door's configuration needs five (see the
    // five-lines test).
    EXPECT_EQ(run("/X.CFG /MDAYS:30 /CDAYS:90"), exit_status::kConfiguration);
    EXPECT_EQ(run("/X.CFG"), exit_status::kConfiguration);
    EXPECT_NE(report.find("X.CFG"), std::string::npos) << report;
    EXPECT_EQ(calls, "");
    EXPECT_EQ(screen.rowText(16), "") << "the menu was drawn";
    // Reading the pushed key here shows that neither refused run consumed it, so the menu never
    // waited for input.
    screen.waitKey();  // the scripted key is still there
  }
  // Refusing the configuration created neither data file.
  EXPECT_FALSE(std::filesystem::exists("AMAST.DAT"));
  EXPECT_FALSE(std::filesystem::exists("AMSG.DAT"));
}

// A file of a gigabyte (sparse here) without a line end is no door's configuration file: read
// to 64 KiB and refused, before any data file, whatever its length.
TEST_F(StartUp, AConfigurationFileWhoseLinesGoOnPast64KiBIsRefusedAtOnce) {
  // Growing the file pads it with zero bytes after "1\r\n2\r\n". At 65537 bytes it is one byte
  // past the bound; at 1 GiB it is far past it. Both give the same report because reading stops at
  // 65536.
  for (const std::uintmax_t length : {std::uintmax_t{65537}, std::uintmax_t{1} << 30}) {
    testing::writeFile("X.CFG", "1\r\n2\r\n");
    std::filesystem::resize_file("X.CFG", length);
    EXPECT_EQ(run("/X.CFG /MDAYS:30 /CDAYS:90"), exit_status::kConfiguration);
    EXPECT_EQ(report,
              "amaint: configuration file X.CFG: its first 5 lines are not within its first 65536 "
              "bytes; not read further; it is not the door's configuration file");
    EXPECT_EQ(calls, "");
  }
  // Five lines within the bound, whatever follows them, are enough.
  testing::writeFile("X.CFG", "1\r\n2\r\n3\r\n4\r\n" + std::string(65500, 'x') + "\r\n");
  std::filesystem::resize_file("X.CFG", std::uintmax_t{1} << 30);
  EXPECT_EQ(run("/X.CFG /MDAYS:30 /CDAYS:90"), exit_status::kOk);
  EXPECT_FALSE(std::filesystem::exists("AMAST.DAT.NEW"));
}

TEST_F(StartUp, FiveLinesAreEnoughTheLastMayEndAtTheEndOfTheFile) {
  // A fifth line ending at the end of the file counts. So do lines ended by a bare LF, below.
  testing::writeFile("X.CFG", "1\r\n2\r\n3\r\n4\r\n5");
  EXPECT_EQ(run("/X.CFG /MDAYS:1 /CDAYS:2"), exit_status::kOk);
  testing::writeFile("X.CFG", "1\n2\n3\n4\n5\n");
  EXPECT_EQ(run("/X.CFG /MDAYS:1 /CDAYS:2"), exit_status::kOk);
}

TEST_F(StartUp, ConfigurationNameThatIsADirectoryIsAConfigurationError) {
  // A directory with the configuration's name is reported as a configuration error, naming it.
  std::filesystem::create_directory("DIR.CFG");
  EXPECT_EQ(run("/DIR.CFG"), exit_status::kConfiguration);
  EXPECT_NE(report.find("DIR.CFG"), std::string::npos) << report;
}

TEST_F(StartUp, AConfigurationFileThatCannotBeReadIsAConfigurationError) {
  // Every step of reading it fails in turn, as a file without read permission or a bad disk
  // would make it fail (the tests may run as root, whom permissions do not stop).
  fault_injection::failOperation(0, 0);
  checkConfigurationFile("X.CFG");
  const long steps = fault_injection::operationsCounted();
  ASSERT_GT(steps, 1);
  // Each step from 1 to the count fails in turn with EACCES. Every one must surface as a
  // configuration error naming the system's text for that errno.
  for (long step = 1; step <= steps; ++step) {
    SCOPED_TRACE(step);
    fault_injection::failOperation(step, EACCES);
    EXPECT_EQ(run("/X.CFG"), exit_status::kConfiguration);
    EXPECT_NE(report.find("Permission denied"), std::string::npos) << report;
  }
  // The fault setting outlives this test unless reset here.
  fault_injection::failOperation(0, 0);
  EXPECT_EQ(screen.rowText(16), "");
}

TEST_F(StartUp, InputThatEndsWhileTheMenuWaitsEndsTheRunWithAReport) {
  // No keys are pushed, so the menu's wait for a choice meets the end of input and the run ends
  // with kInputEnded.
  EXPECT_EQ(run("/X.CFG"), exit_status::kInputEnded);
  EXPECT_NE(report.find("standard input ended"), std::string::npos) << report;
}

// These stand in for an operation whose file work fails: one throws a FileError for a full disk,
// the other the lock failure.
void failWithFileError(Console&, RunState&) {
  throw FileError("write", "AMAST.DAT", ENOSPC);
}
void failWithLock(Console&, RunState&) {
  throw lockFailure("lock", "AMAST.DAT", EAGAIN);
}

TEST_F(StartUp, AFileFailureEndsTheRunWithOneLineNamingTheFileAndTheReason) {
  EXPECT_EQ(
      runMaintenance(screen, "/X.CFG /MDAYS:1 /CDAYS:2", state,
                     Operations{recordReview, failWithFileError, recordUserPurge, recordRebuild},
                     report),
      exit_status::kFileFailure);
  EXPECT_EQ(report, "amaint: message purge: write AMAST.DAT: No space left on device");
  // The failing message purge records nothing, and the user purge after it never runs.
  EXPECT_EQ(calls, "") << "the run goes no further";

  // Choice 3 reaches the third operation, the user purge, whose lock failure ends the run with
  // kLockHeld and a line telling the operator to try again later.
  screen.pushKeys("3");
  EXPECT_EQ(runMaintenance(
                screen, "/X.CFG", state,
                Operations{recordReview, recordMessagePurge, failWithLock, recordRebuild}, report),
            exit_status::kLockHeld);
  EXPECT_EQ(report, "amaint: user purge: AMAST.DAT is locked by another process; try again later");
}

// A user master file of the door's releases 1.0 to 1.2 (165-byte records) ends the run before
// anything is written, in either mode: an interrupted run's work file stays for the next run.
// The rule is amconv's: a whole number of records of both lengths is told apart by which reading
// explains its records better, never-dated callers or not; one that reads as well both ways is
// refused too, with a line that says what to do.
TEST_F(StartUp, AUserFileNotYetConvertedEndsTheRunBeforeAnythingIsWritten) {
  // Builds count 165-byte records of 'o', each with date written over the 10 bytes at the
  // last-date field's offset.
  const auto oldRecords = [](int count, const std::string& date) {
    std::string record(165, 'o');
    record.replace(UserRecord::kLastDateOn.offset, 10, date);
    std::string file;
    for (int k = 0; k < count; ++k) {
      file += record;
    }
    return file;
  };
  // Callers as the door keeps them; a blank date is a caller whose visit it never dated.
  const auto todays = [](int count, int undated) {
    std::string file;
    for (int k = 1; k <= count; ++k) {
      file += testing::recordBytes(
          testing::makeUser({.logonName = "CALLER " + std::to_string(k),
                             .alias = "C" + std::to_string(k),
                             .lastDateOn = k <= count - undated ? "01-20-1992" : ""}));
    }
    return file;
  };
  const auto olds = [](int count, const std::string& date) {
    std::string file;
    for (int k = 1; k <= count; ++k) {
      file += testing::oldUserBytes(testing::makeUser({.logonName = "CALLER " + std::to_string(k),
                                                       .alias = "C" + std::to_string(k),
                                                       .lastDateOn = date}));
    }
    return file;
  };
  const char* const bothFit =
      " bytes and reads as well as 387-byte user records as it does as the 165-byte ones of the "
      "door's releases 1.0 to 1.2: if one of those releases wrote it, convert it with amconv "
      "first; if a later one did, let the door record a visit in it first, which tells the two "
      "apart; nothing was changed";
  // Bytes 1161 to 1319 of a four-caller file: 3 × 387 + 159 = 1320 bytes, the size of 8 old
  // records.
  const std::string piece = todays(4, 1).substr(3 * 387, 159);  // a fourth caller cut short
  struct Case {
    const char* what;
    std::string file;
    std::string refusal;  // empty: the run goes on
  } const cases[] = {
      {"three old callers", olds(3, "01-20-1992"),
       "amaint: AMAST.DAT is 495 bytes and reads as the 165-byte user records of the door's "
       "releases 1.0 to 1.2: convert it with amconv first; nothing was changed"},
      {"387 old callers never dated", olds(387, ""),
       "amaint: AMAST.DAT is 63855 bytes and reads as the 165-byte user records of the door's "
       "releases 1.0 to 1.2: convert it with amconv first; nothing was changed"},
      {"387 old records of o's never dated", oldRecords(387, "          "),
       "amaint: AMAST.DAT is 63855 bytes and reads as the 165-byte user records of the door's "
       "releases 1.0 to 1.2: convert it with amconv first; nothing was changed"},
      {"three old records of o's", oldRecords(3, "01-20-1992"),
       std::string("amaint: AMAST.DAT is 495") + bothFit},
      {"21285 zero bytes", std::string(21285, '\0'),
       std::string("amaint: AMAST.DAT is 21285") + bothFit},
      // 55 * 387 bytes, like 129 old records: the users that the purge is there to remove.
      {"55 callers of the door today, 28 never dated", todays(55, 28), ""},
      {"55 callers of the door today, all dated", todays(55, 0), ""},
      // 1320 bytes, like 8 old records.
      {"3 callers and a piece of a fourth", todays(3, 0) + piece, ""},
      {"an empty file", "", ""},
  };
  for (const auto& c : cases) {
    // Every case is run as a batch run and as an interactive run, and both must give the same
    // result.
    for (const char* tail : {"/X.CFG /MDAYS:30 /CDAYS:90", "/X.CFG"}) {
      SCOPED_TRACE(std::string(c.what) + ", " + tail);
      calls.clear();
      testing::writeFile("AMAST.DAT", c.file);
      testing::writeFile("AMSG.DAT", "");
      // A stray AMSG.NEW stands for an interrupted run's work file. An accepted run's recovery
      // removes it, while a refused run must leave it, with everything else, as it was.
      testing::writeFile("AMSG.NEW", "left by an interrupted run");
      const auto before = testing::directoryContents();
      ScreenConsole console;
      console.pushKeys("5");
      // A fresh RunState per run keeps the previous case's mode and limits out.
      RunState fresh;
      const int status = runMaintenance(console, tail, fresh, kRecorded, report);
      if (c.refusal.empty()) {
        EXPECT_EQ(status, exit_status::kOk) << report;
        EXPECT_FALSE(std::filesystem::exists("AMSG.NEW")) << "the recovery ran";
        if (std::string(tail) == "/X.CFG") {
          EXPECT_NE(console.rowText(16).find("Your Choice:"), std::string::npos)
              << "the menu is drawn";
        }
        continue;
      }
      EXPECT_EQ(status, exit_status::kDataError);
      EXPECT_EQ(report, c.refusal);
      EXPECT_EQ(calls, "");
      // Comparing with the listing taken before the run shows that nothing was written, renamed or
      // removed.
      EXPECT_EQ(testing::directoryContents(), before);
      EXPECT_EQ(console.rowText(16), "") << "the menu is not drawn";
    }
  }
}

}  // namespace
}  // namespace amorada
