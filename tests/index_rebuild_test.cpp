/*
 * Tests amaint's index rebuild, recreateUserIndexes, in a temporary directory holding users
 * written by writeUsers. Each test compares the whole directory afterwards, or what a
 * PrintRecordingScreen or a logging ScreenConsole recorded. The rebuild erases the old index
 * files, then writes one entry per user record into the file of its initial while a countdown runs
 * on the status row. The failure test counts file operations through fault injection to find the
 * deletion of an old index file and fail exactly that one.
 */
#include "door/index_rebuild.h"
#include "amaint/index_rebuild_screen.h"

#include <filesystem>
#include <map>
#include <optional>

#include "door/index_files.h"
#include "shared/exit_status.h"
#include "shared/failure_status.h"
#include "shared/fault_injection.h"
#include "tests/test_support.h"

namespace amorada {
namespace {

namespace fs = std::filesystem;
using testing::directoryContents;
using testing::entryBytes;
using testing::makeUser;
using testing::PrintRecordingScreen;
using testing::readFile;
using testing::rowWith;
using testing::writeFile;
using testing::writeUsers;

// Each test gets a fresh directory; state collects the activity name that failureEnd puts in its
// message.
class IndexRebuild : public testing::InTemporaryDirectory {
 protected:
  PrintRecordingScreen screen;
  RunState state;
};

TEST_F(IndexRebuild, WritesOneEntryPerRecordInTheFileOfItsInitial) {
  // Its first byte is zero, not a capital letter, so its entry belongs in AMINDEX.
  const std::string zeroFirst("\0ERO", 4);
  // Records are numbered from 1 in this order: ZORRO 1, ANN 3, ANDY 7, BYGONE 9, Zed 10. Each file
  // lists its entries in record order.
  writeUsers({
      makeUser({.alias = "ZORRO"}),
      makeUser({.alias = "sweetpea"}),
      makeUser({.alias = "ANN"}),
      makeUser({.alias = "007"}),
      makeUser({.alias = " BLANK"}),
      makeUser({.alias = "[NEO]"}),
      makeUser({.alias = "ANDY"}),
      makeUser({.alias = zeroFirst}),
      makeUser({.alias = "BYGONE", .deletedFlag = 'Y'}),  // indexed all the same
      makeUser({.alias = "Zed"}),
  });
  // This trailing piece is shorter than a record, so no entry is written for it.
  writeFile("AMAST.DAT", readFile("AMAST.DAT") + "short piece");  // not a record
  // Old files of every spelling go; a directory of that name stays, and so do other files.
  for (const char* name : {"AMINDEX.A", "AMINDEX", "AMINDEX.BAK", "amindex.q", "AMINDEX.K"}) {
    writeFile(name, entryBytes(99, "STALE"));
  }
  fs::create_directory("AMINDEX.DIR");
  writeFile("AMSG.DAT", "messages");
  // Read after the piece is added, so the comparison below proves the rebuild leaves AMAST.DAT
  // unchanged, piece and all.
  const std::string users = readFile("AMAST.DAT");

  recreateUserIndexes(screen, state);

  const std::map<std::string, std::string> expected = {
      {"AMAST.DAT", users},
      {"AMSG.DAT", "messages"},
      {"AMINDEX.DIR", "<dir>"},
      {"AMINDEX.A", entryBytes(3, "ANN") + entryBytes(7, "ANDY")},
      {"AMINDEX.B", entryBytes(9, "BYGONE")},
      {"AMINDEX.Z", entryBytes(1, "ZORRO") + entryBytes(10, "Zed")},
      {"AMINDEX", entryBytes(2, "sweetpea") + entryBytes(4, "007") + entryBytes(5, " BLANK") +
                      entryBytes(6, "[NEO]") + entryBytes(8, zeroFirst)},
  };
  // The map is exact, so this also proves that no other file is left behind: AMINDEX.K has no K
  // user and is gone.
  EXPECT_EQ(directoryContents(), expected);
  // The entry for ANN, alias filler and all, exactly as the door reads it.
  EXPECT_EQ(readFile("AMINDEX.A").substr(0, 12), std::string("\x03\x00"
                                                             "ANN       ",
                                                             12));
}

TEST_F(IndexRebuild, ShowsItsStepsAndTheCountdownOnTheStatusRowThenPauses) {
  writeUsers({makeUser({.alias = "A1"}), makeUser({.alias = "B2"}), makeUser({.alias = "C3"})});
  // The '*' here must survive: the rebuild's status messages never reach column 80.
  screen.moveTo(kStatusRow, 80);
  screen.print("*");  // column 80 is not the status row's

  std::ostringstream log;
  {
    PrintRecordingScreen logged(&log);
    recreateUserIndexes(logged, state);
    // Three users count down 2, 1, 0 at column 35.
    EXPECT_EQ(logged.printedAt(kStatusRow, 35), (std::vector<std::string>{" 2 ", " 1 ", " 0 "}));
    EXPECT_EQ(logged.rowText(kStatusRow), rowWith({{25, "Index Recreation Complete!"}}));
    EXPECT_EQ(logged.pauses(), std::vector<int>{3});
  }
  // The log shows the countdown column only as its last value, " 0 ".
  EXPECT_EQ(testing::logLines(log),
            (std::vector<std::string>{rowWith({{15, "Erasing Old Index Files......."}}),
                                      rowWith({{15, "Recreating Indexes:"}, {35, " 0 "}}),
                                      rowWith({{25, "Index Recreation Complete!"}})}));

  recreateUserIndexes(screen, state);
  EXPECT_EQ(screen.cell(kStatusRow, 80), '*');
  EXPECT_EQ(state.activity, "index rebuild");
}

TEST_F(IndexRebuild, NoUsersEraseEveryIndexFileAndWriteNone) {
  // Both files hold no whole record: an empty one, and 386 bytes, one byte short of a 387-byte
  // user record.
  for (const std::string& users : {std::string(), std::string(386, 'x')}) {
    SCOPED_TRACE(users.size());
    writeFile("AMAST.DAT", users);
    writeFile("AMINDEX.A", entryBytes(1, "ANN"));
    std::ostringstream log;
    {
      ScreenConsole logged(&log);
      recreateUserIndexes(logged, state);
    }
    // With no records, nothing is ever printed at the countdown column.
    EXPECT_EQ(testing::logLines(log),
              (std::vector<std::string>{rowWith({{15, "Erasing Old Index Files......."}}),
                                        rowWith({{15, "Recreating Indexes:"}}),
                                        rowWith({{25, "Index Recreation Complete!"}})}));
    EXPECT_EQ(directoryContents(), (std::map<std::string, std::string>{{"AMAST.DAT", users}}));
  }
  // A missing AMAST.DAT is created empty.
  fs::remove("AMAST.DAT");
  recreateUserIndexes(screen, state);
  EXPECT_EQ(directoryContents(), (std::map<std::string, std::string>{{"AMAST.DAT", ""}}));
}

TEST_F(IndexRebuild, AnOldIndexFileThatCannotBeDeletedEndsTheRunBeforeAnythingIsWritten) {
  writeUsers({makeUser({.alias = "ANN"})});
  writeFile("AMINDEX.B", entryBytes(1, "BOB"));
  // The operations before the deletion are failed in turn too, until the deletion's turn comes.
  std::optional<fault_injection::InjectedFailure> failed;
  // Counts file operations. Each pass fails the next one until the failed operation is AMINDEX.B's
  // deletion, so deletion ends as that operation's ordinal.
  long deletion = 0;
  while (!failed || failed->operation != "delete" || failed->file != "AMINDEX.B") {
    ASSERT_LT(++deletion, 100) << "AMINDEX.B was never deleted";
    fault_injection::failOperation(deletion, EACCES);
    try {
      RunState fresh;
      recreateUserIndexes(screen, fresh);
    } catch (const std::exception&) {
    }
    failed = fault_injection::injectedFailure();
    // Any marker left by the probe is removed, so the next probe starts with no pending work.
    fs::remove("AMAINT.PND");
  }
  fault_injection::failOperation(0, 0);
  // Now the run that fails at the deletion, seen whole.
  fault_injection::failOperation(deletion, EACCES);
  try {
    recreateUserIndexes(screen, state);
    ADD_FAILURE() << "the rebuild went on";
  } catch (const FileError& failure) {
    // The run ends for it as for any failing file operation.
    const FailureEnd end = failureEnd("amaint", state.activity, failure);
    // failureEnd turns the FileError and state's activity into the exit status and the one-line
    // message.
    EXPECT_EQ(end.status, exit_status::kFileFailure);
    EXPECT_EQ(end.line, "amaint: index rebuild: delete AMINDEX.B: Permission denied");
  }
  fault_injection::failOperation(0, 0);
  // The run stops at the deletion: AMINDEX.B keeps its entry and no new index file exists.
  EXPECT_EQ(readFile("AMINDEX.B"), entryBytes(1, "BOB"));
  EXPECT_FALSE(fs::exists("AMINDEX.A"));
  EXPECT_EQ(screen.rowText(kStatusRow), rowWith({{15, "Erasing Old Index Files......."}}));
  // The rebuild was recorded before it began: the next run finishes it.
  EXPECT_EQ(readFile("AMAINT.PND"), "index rebuild\r\nend\r\n");
}

}  // namespace
}  // namespace amorada
