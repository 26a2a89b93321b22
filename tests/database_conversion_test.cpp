/*
 * Tests the conversion of the door's user file AMAST.DAT from 165-byte legacy records to 387-byte
 * records, and the door-date check that the file-length decision relies on. The helpers build
 * legacy records with known bytes and spell out the expected converted bytes, so a run's results
 * can be compared byte for byte through directoryContents. The DatabaseConversion fixture works in
 * a temporary directory and queues one key on a ScreenConsole before calling
 * runDatabaseConversion. Tests then check the exit status, the report string, screen rows, cursor,
 * bells and the files left behind. The fault fixture arms fault_injection at each file operation
 * in turn and disarms it after every test.
 */
#include "database_conversion/database_conversion.h"
#include "door/legacy_user_record.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "shared/exit_status.h"
#include "shared/fault_injection.h"
#include "tests/test_support.h"

namespace amorada {
namespace {

namespace fs = std::filesystem;
using testing::directoryContents;
using testing::logLines;
using testing::readFile;
using testing::writeFile;

// Legacy record k: bytes of every value, the alias field readable, `deleted` at byte 140.
std::string legacyRecord(int k, char deleted = 'N') {
  std::string bytes(LegacyUserRecord::kLength, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Each byte differs from its neighbours and between records, wrapping through the char cast.
    // For k = 5, byte 0 is 5*31+1 = 156 and byte 1 is 163. A byte range moved to the wrong place
    // therefore shows up in the comparison.
    bytes[i] = static_cast<char>(i * 7 + static_cast<std::size_t>(k) * 31 + 1);
  }
  // Takes the first 10 characters of "USER5" plus ten spaces, giving "USER5     " at offsets 30 to
  // 39.
  bytes.replace(30, 10, "USER" + std::to_string(k) + std::string(10, ' '), 0, 10);
  bytes[140] = deleted;
  return bytes;
}

// What the conversion must make of a legacy record, spelled out byte range by byte range.
std::string converted(const std::string& legacy) {
  // The result is 140 + 222 + 25 = 387 bytes, so the deletion flag at legacy byte 140 lands at
  // byte 362 of the converted record.
  return legacy.substr(0, 140) + std::string(222, '\0') + legacy.substr(140, 25);
}

const std::vector<std::string> kWarningRows = {
    "Amorada Database Conversion Utility  v1.0",
    "",
    "DO NOT USE THIS UTILITY IF YOU ARE RUNNING",
    "AMORADA v1.3 OR GREATER !!!!!!",
    "",
    "Continue? <Y/N>:",
};

TEST(LegacyUserRecordConversion, KeepsTheFirst140BytesZeroesTheNewAreaAndMovesTheTail) {
  // Only an uppercase 'Y' marks a record deleted; 'y' and NUL do not, on either record type.
  for (const char deleted : {'Y', 'N', 'y', '\0'}) {
    SCOPED_TRACE(static_cast<int>(deleted));
    const std::string bytes = legacyRecord(5, deleted);
    LegacyUserRecord legacy;
    std::copy(bytes.begin(), bytes.end(), legacy.bytes.begin());
    const UserRecord record = convertLegacyRecord(legacy);
    EXPECT_EQ(testing::recordBytes(record), converted(bytes));
    EXPECT_EQ(record.alias(), "USER5     ");
    EXPECT_EQ(record.isDeleted(), deleted == 'Y');
    EXPECT_EQ(legacy.isDeleted(), deleted == 'Y');
  }
}

// A valid date is exactly MM-DD-YYYY, with leading zeros and dashes. Its year lies in 1980 to
// 2107, and its day must exist in that month under the Gregorian leap rule, so 1900 and 2100 have
// no February 29 but 2000 does.
TEST(DoorDate, AMonthADayTheMonthHasAndAYearOfTheDosClock) {
  struct Case {
    const char* text;
    bool valid;
  } const cases[] = {
      {"01-28-1992", true},  {"12-31-2107", true},  {"01-01-1980", true},  {"02-29-1992", true},
      {"02-29-2000", true},  {"02-29-1900", false}, {"02-29-2100", false}, {"02-30-1992", false},
      {"04-31-1992", false}, {"00-10-1992", false}, {"13-01-1992", false}, {"01-00-1992", false},
      {"12-31-1979", false}, {"01-01-2108", false}, {"1-28-1992 ", false}, {"01/28/1992", false},
      {"01-28-92  ", false}, {"          ", false}, {" 1-28-1992", false}, {"0A-28-1992", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isDoorDate(c.text), c.valid) << c.text;
  }
}

class DatabaseConversion : public testing::InTemporaryDirectory {
 protected:
  // Each call queues its key before running, so a test that calls run twice needs no other setup.
  int run(std::string key = "Y") {
    screen.pushKey(std::move(key));
    return runDatabaseConversion(screen, report);
  }

  ScreenConsole screen;
  std::string report;
};

TEST_F(DatabaseConversion, ConvertsEveryRecordInPlaceOfTheOldFileAndShowsTheProgress) {
  const std::string legacy = legacyRecord(1) + legacyRecord(2, 'Y') + legacyRecord(3);
  writeFile("AMAST.DAT", legacy);
  // A lowercase "y" starts the conversion as well as "Y".
  ASSERT_EQ(run("y"), exit_status::kOk) << report;
  EXPECT_EQ(report, "");
  // The file of 165-byte records is kept, as it was, in AMBACKUP.
  EXPECT_EQ(directoryContents(),
            (std::map<std::string, std::string>{
                {"AMAST.DAT", converted(legacyRecord(1)) + converted(legacyRecord(2, 'Y')) +
                                  converted(legacyRecord(3))},
                {"AMBACKUP/AMAST.DAT", legacy}}));
  // The second record starts at byte 387, and its deletion flag has moved from byte 140 to byte
  // 362.
  EXPECT_EQ(readFile("AMAST.DAT")[387 + 362], 'Y');  // the deleted user stays deleted
  for (int row = 1; row <= 6; ++row) {
    EXPECT_EQ(screen.rowText(row), kWarningRows[static_cast<std::size_t>(row - 1)]) << row;
  }
  // After "Working...", each record number is printed as " k ", so neighbouring numbers are two
  // spaces apart.
  EXPECT_EQ(screen.rowText(7), "Working... 1  2  3");
  EXPECT_EQ(screen.rowText(8), "");
  EXPECT_EQ(screen.rowText(9), "Conversion Complete....!");
  EXPECT_EQ(screen.cursorRow(), 10);
  EXPECT_EQ(screen.bells(), 0);
}

TEST_F(DatabaseConversion, AnyOtherKeyEndsWithNothingOpened) {
  writeFile("AMAST.DAT", legacyRecord(1));
  // These keys include Enter, Escape and the two-byte extended key NUL 'H'. None of them starts
  // the conversion.
  const std::vector<std::string> keys = {"n", "N", "\r", " ", "1", "\x1b", std::string("\0H", 2)};
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    ScreenConsole keyScreen;
    keyScreen.pushKey(key);
    EXPECT_EQ(runDatabaseConversion(keyScreen, report), exit_status::kOk);
    EXPECT_EQ(report, "");
    EXPECT_EQ(keyScreen.rowText(6), "Continue? <Y/N>:");
    EXPECT_EQ(keyScreen.rowText(7), "");
    EXPECT_EQ(keyScreen.cursorRow(), 6);
    // The cursor is left right after the question on row 6, and no further row is written.
    EXPECT_EQ(keyScreen.cursorColumn(), 18);
    EXPECT_EQ(directoryContents(),
              (std::map<std::string, std::string>{{"AMAST.DAT", legacyRecord(1)}}));
  }
  // No key can come: the run ends with a report and nothing opened.
  EXPECT_EQ(runDatabaseConversion(screen, report), exit_status::kInputEnded);
  EXPECT_EQ(report, "amconv: waiting for the answer: standard input ended while waiting for a key");
  EXPECT_EQ(directoryContents(),
            (std::map<std::string, std::string>{{"AMAST.DAT", legacyRecord(1)}}));
}

TEST_F(DatabaseConversion, AMissingUserFileGetsTheWarningWithTwoBellsAndCreatesNothing) {
  testing::PrintRecordingScreen recording;
  recording.pushKey("Y");
  EXPECT_EQ(runDatabaseConversion(recording, report), exit_status::kFileFailure);
  EXPECT_EQ(report, "amconv: opening AMAST.DAT: open AMAST.DAT: No such file or directory");
  EXPECT_EQ(recording.rowText(6), "Continue? <Y/N>:");
  EXPECT_EQ(recording.rowText(7), "");
  EXPECT_EQ(recording.rowText(8), "Old AMAST.DAT file NOT FOUND !!!!");
  EXPECT_EQ(recording.rowText(9), "Use this program ONLY if you are");
  EXPECT_EQ(recording.rowText(10), "CURRENTLY running v1.0, v1.1 or");
  // Row 11 is checked through printedAt, so the text as printed, trailing space included, is
  // compared.
  EXPECT_EQ(recording.printedAt(11, 1), std::vector<std::string>{"v1.2 of Amorada !!!!! "});
  EXPECT_EQ(recording.cursorRow(), 12);
  // Only the missing-file warning rings, and it rings twice.
  EXPECT_EQ(recording.bells(), 2);
  EXPECT_TRUE(directoryContents().empty());
}

// Legacy record k with the date of the last visit where the door keeps it.
std::string datedLegacyRecord(int k, const std::string& date = "06-15-1991") {
  return legacyRecord(k).replace(UserRecord::kLastDateOn.offset, 10, date);
}

// A file that is not one of 165-byte records is refused before the warning and the question:
// the screen stays blank, the key is not taken and nothing is written. A file that is a whole
// number of records of both lengths (21285 bytes, 129 old records or 55 of today's) is refused
// when it reads better as today's records, however many of its callers were never dated; one
// that reads as well both ways is converted after the question, as ever.
TEST_F(DatabaseConversion, AFileThatIsNotOneOf165ByteRecordsIsRefusedBeforeTheQuestion) {
  // 165 * 387 = 63855 = 387 * 165, so this length is a whole number of records of both sizes.
  std::string current;  // 165 users of the door today: 165 * 387 bytes, like 387 old records
  for (int k = 1; k <= 165; ++k) {
    current += testing::recordBytes(testing::makeUser({.lastDateOn = k % 3 ? "01-28-1992" : ""}));
  }
  // 55 * 387 = 21285 = 129 * 165, the same length as the 129 old callers below.
  std::string undatedToday;  // 55 users of the door today, 28 of them never dated
  for (int k = 1; k <= 55; ++k) {
    undatedToday += testing::recordBytes(testing::makeUser(
        {.logonName = "CALLER " + std::to_string(k), .lastDateOn = k > 27 ? "" : "01-28-1992"}));
  }
  std::string legacy;  // 387 old records with their dates
  for (int k = 1; k <= 387; ++k) {
    legacy += datedLegacyRecord(k);
  }
  // Month 13 with day 45 fails isDoorDate, so these records look as undated as the blank ones.
  std::string undated;  // 387 old records whose dates are blank or garbled
  for (int k = 1; k <= 387; ++k) {
    undated += datedLegacyRecord(k, k % 2 ? "          " : "13-45-1992");
  }
  std::string callers;  // 129 callers as the door's releases 1.0 to 1.2 kept them
  for (int k = 1; k <= 129; ++k) {
    callers += testing::oldUserBytes(testing::makeUser(
        {.logonName = "CALLER " + std::to_string(k), .lastDateOn = k % 2 ? "01-28-1991" : ""}));
  }
  const char* const convertedAlready =
      " bytes and reads as 387-byte records (their deletion flags, names and dates lie where "
      "those records hold them, not where 165-byte records do): it looks converted already; "
      "nothing was converted";
  // Worked lengths for the cases: 774 is 2 * 387 but falls between 4 * 165 and 5 * 165. 331 is 2 *
  // 165 + 1. 1320 is 8 * 165 and 3 * 387 + 159. The all-zero file of 127710 bytes is 774 * 165 and
  // 330 * 387; zeros read alike under both layouts, so it is converted.
  struct Case {
    const char* what;
    std::string file;
    std::string report;  // empty: converted
  } const cases[] = {
      {"two records of today's door", current.substr(0, 2 * 387),
       "amconv: AMAST.DAT is 774 bytes, not a whole number of 165-byte records (but of 387-byte "
       "records: it looks converted already); nothing was converted"},
      {"old records and a piece", datedLegacyRecord(1) + datedLegacyRecord(2) + "x",
       "amconv: AMAST.DAT is 331 bytes, not a whole number of 165-byte records; nothing was "
       "converted"},
      {"165 records of today's door, two in three dated", current,
       std::string("amconv: AMAST.DAT is 63855") + convertedAlready},
      {"55 records of today's door, 28 never dated", undatedToday,
       std::string("amconv: AMAST.DAT is 21285") + convertedAlready},
      {"3 records of today's door and 159 bytes of a fourth (1320 bytes)",
       undatedToday.substr(0, 3 * 387 + 159),
       std::string("amconv: AMAST.DAT is 1320") + convertedAlready},
      {"387 dated old records", legacy, ""},
      {"387 old records without dates", undated, ""},
      {"129 old callers, every other one never dated", callers, ""},
      {"zero bytes of both lengths", std::string(2 * 63855, '\0'), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The file is removed and rewritten for each case, because a converted case leaves a longer
    // AMAST.DAT behind.
    fs::remove("AMAST.DAT");
    writeFile("AMAST.DAT", c.file);
    ScreenConsole refusing;
    refusing.pushKey("Y");
    const int status = runDatabaseConversion(refusing, report);
    if (c.report.empty()) {
      EXPECT_EQ(status, exit_status::kOk) << report;
      // A converted file keeps its record count at 387 bytes each; for example, 21285 / 165 * 387
      // = 129 * 387 = 49923.
      EXPECT_EQ(readFile("AMAST.DAT").size(), c.file.size() / 165 * 387);
      continue;
    }
    EXPECT_EQ(status, exit_status::kDataError);
    EXPECT_EQ(report, c.report);
    for (int row = 1; row <= kScreenRows; ++row) {
      EXPECT_EQ(refusing.rowText(row), "") << row;
    }
    // The key pushed before the run is still queued, which shows that refusal happens before the
    // question reads input.
    EXPECT_EQ(refusing.PollKey(), "Y") << "the key was taken";
    EXPECT_EQ(directoryContents(), (std::map<std::string, std::string>{{"AMAST.DAT", c.file}}));
  }
}

TEST_F(DatabaseConversion, AnEmptyFileStaysEmpty) {
  writeFile("AMAST.DAT", "");
  ASSERT_EQ(run(), exit_status::kOk) << report;
  // With no records, nothing follows "Working...", yet the backup and the completion line are
  // still made.
  EXPECT_EQ(screen.rowText(7), "Working...");
  EXPECT_EQ(screen.rowText(9), "Conversion Complete....!");
  EXPECT_EQ(directoryContents(),
            (std::map<std::string, std::string>{{"AMAST.DAT", ""}, {"AMBACKUP/AMAST.DAT", ""}}));
}

TEST_F(DatabaseConversion, ALeftoverWorkFileAddsNothingAndTheNamesAreFoundWhateverTheirCase) {
  // The user file is found under a lowercase name and keeps that name.
  writeFile("amast.dat", legacyRecord(1) + legacyRecord(2));
  // A leftover work file of five 387-byte records is discarded: none of its bytes reach the
  // result, and it is gone afterwards.
  writeFile("Amast.New", std::string(5 * 387, 'o'));
  ASSERT_EQ(run(), exit_status::kOk) << report;
  EXPECT_EQ(directoryContents(),
            (std::map<std::string, std::string>{
                {"amast.dat", converted(legacyRecord(1)) + converted(legacyRecord(2))},
                {"AMBACKUP/AMAST.DAT", legacyRecord(1) + legacyRecord(2)}}));
}

TEST_F(DatabaseConversion, TheNumbersRunOnOverTheLinesAndScrollTheScreen) {
  constexpr int kRecords = 600;
  std::string legacy;
  std::string progress = "Working...";
  for (int k = 1; k <= kRecords; ++k) {
    legacy += legacyRecord(k);
    progress += " " + std::to_string(k) + " ";
  }
  writeFile("AMAST.DAT", legacy);
  std::ostringstream log;
  ScreenConsole logged(&log);
  logged.pushKey("Y");
  ASSERT_EQ(runDatabaseConversion(logged, report), exit_status::kOk) << report;
  logged.finish();

  // The log holds every row as the screen showed it, empty rows left out.
  std::vector<std::string> expected = {kWarningRows[0], kWarningRows[2], kWarningRows[3],
                                       kWarningRows[5]};
  // The expected rows come from cutting the progress text into kScreenColumns-wide pieces, as the
  // screen wraps it, with trailing spaces trimmed. The empty warning rows 2 and 5 are absent,
  // because the log leaves empty rows out.
  for (std::size_t at = 0; at < progress.size(); at += kScreenColumns) {
    std::string row = progress.substr(at, kScreenColumns);
    row.erase(row.find_last_not_of(' ') + 1);
    expected.push_back(row);
  }
  expected.push_back("Conversion Complete....!");
  EXPECT_EQ(logLines(log), expected);
  EXPECT_EQ(readFile("AMAST.DAT").size(), static_cast<std::size_t>(kRecords) * 387);
}

TEST_F(DatabaseConversion, MoreRecordsThanTheDoorCanNumberAreRefusedBeforeAnythingIsCreated) {
  // Sparse files: all zero bytes, which convert like any other.
  {
    std::ofstream("AMAST.DAT").close();
    // The file is extended to 32768 * 165 bytes of zeros, one record past the limit, without
    // writing them.
    fs::resize_file("AMAST.DAT", 32768 * 165);
  }
  EXPECT_EQ(run(), exit_status::kDataError);
  EXPECT_EQ(report,
            "amconv: opening AMAST.DAT: AMAST.DAT: 32768 records of 165 bytes, more than the "
            "32767 that the door can number; nothing was converted");
  EXPECT_EQ(fs::file_size("AMAST.DAT"), 32768u * 165);
  // The refusal comes before the work file AMAST.NEW is created.
  EXPECT_FALSE(fs::exists("AMAST.NEW"));

  // Shrinking the file to 32767 records, the most the door can number, makes it acceptable.
  fs::resize_file("AMAST.DAT", 32767 * 165);
  ScreenConsole largest;
  largest.pushKey("Y");
  ASSERT_EQ(runDatabaseConversion(largest, report), exit_status::kOk) << report;
  EXPECT_EQ(fs::file_size("AMAST.DAT"), 32767u * 387);
  // The screen has scrolled: the end of the numbers, an empty row, the last line, the cursor.
  std::string progress = "Working...";
  for (int k = 1; k <= 32767; ++k) {
    progress += " " + std::to_string(k) + " ";
  }
  std::string lastNumbers =
      progress.substr((progress.size() - 1) / kScreenColumns * kScreenColumns);
  lastNumbers.erase(lastNumbers.find_last_not_of(' ') + 1);
  // When the text fills its last row exactly, the cursor wraps onto a fresh row. That scrolls the
  // screen once more, so the numbers end one row higher.
  const int lastNumbersRow = progress.size() % kScreenColumns == 0 ? 21 : 22;
  EXPECT_EQ(largest.rowText(lastNumbersRow), lastNumbers);
  EXPECT_EQ(largest.rowText(lastNumbersRow + 1), "");
  EXPECT_EQ(largest.rowText(24), "Conversion Complete....!");
  // The completion line sits on row 24, with the cursor on the row below it.
  EXPECT_EQ(largest.cursorRow(), 25);
}

class DatabaseConversionFaults : public DatabaseConversion {
 protected:
  void TearDown() override {
    // The fault is disarmed even when a test stops early, so later tests do not inherit it.
    fault_injection::failOperation(0, 0);
    DatabaseConversion::TearDown();
  }
};

// A failure at any file operation leaves AMAST.DAT whole: the old file or the converted one,
// never short and never missing.
TEST_F(DatabaseConversionFaults, EveryFailingStepLeavesTheUserFileWhole) {
  const std::string before = legacyRecord(1) + legacyRecord(2, 'Y') + legacyRecord(3);
  const std::string after =
      converted(legacyRecord(1)) + converted(legacyRecord(2, 'Y')) + converted(legacyRecord(3));
  long faultPoints = 0;
  for (const int error : {EIO, ENOSPC}) {
    // n is the file operation that fails on this run. The loop ends once a run performs fewer than
    // n operations.
    for (long n = 1;; ++n) {
      SCOPED_TRACE("error " + std::to_string(error) + " at operation " + std::to_string(n));
      // The work file a failed run may leave is removed, and AMAST.DAT is rewritten, so every run
      // starts from the same files.
      fs::remove("AMAST.NEW");
      writeFile("AMAST.DAT", before);
      ScreenConsole faultScreen;
      faultScreen.pushKey("Y");
      fault_injection::failOperation(n, error);
      const int status = runDatabaseConversion(faultScreen, report);
      const long operations = fault_injection::operationsCounted();
      // The fault is disarmed right after the run, so the checks below run with no fault armed.
      fault_injection::failOperation(0, 0);

      ASSERT_TRUE(fs::exists("AMAST.DAT"));
      const std::string file = readFile("AMAST.DAT");
      EXPECT_TRUE(file == before || file == after) << file.size() << " bytes";
      if (operations < n) {
        // The armed operation was never reached: every step has been failed once.
        EXPECT_EQ(status, exit_status::kOk) << report;
        EXPECT_EQ(file, after);
        break;
      }
      EXPECT_EQ(status, exit_status::kFileFailure);
      EXPECT_TRUE(report.starts_with("amconv: ")) << report;
      // The report must carry the system message of the injected error code.
      EXPECT_NE(report.find(std::strerror(error)), std::string::npos) << report;
      EXPECT_EQ(faultScreen.bells(), 0);
      ++faultPoints;
    }
  }
  // Over both error codes together, there must have been more than 16 failing runs.
  EXPECT_GT(faultPoints, 2 * 8);
}

}  // namespace
}  // namespace amorada
