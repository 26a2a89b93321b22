// amcheck's checks: a sound door has no finding; each kind of damage is found and names its
// file; a file that cannot be read makes the check incomplete; the preview of a batch run lists
// exactly what the batch run then removes; texts from the files are escaped for both reports.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <tuple>

#include "amaint/main_menu.h"
#include "amaint/message_purge_screen.h"
#include "amaint/start_up.h"
#include "amcheck/door_check.h"
#include "amcheck/report_writers.h"
#include "amcheck/stored_fields.h"
#include "door/message_purge.h"
#include "shared/fault_injection.h"
#include "shared/run_lock.h"
#include "tests/sound_door.h"
#include "tests/test_support.h"

namespace amorada {
namespace {

namespace fs = std::filesystem;
using integrity::checkDoorDirectory;
using integrity::CheckOptions;
using integrity::FindingCode;
using integrity::KeptFile;
using integrity::Report;
using integrity::Severity;
using integrity::statusOfFindings;
using testing::continuationRecord;
using testing::entryBytes;
using testing::headerRecord;
using testing::localMoment;
using testing::makeUser;
using testing::readFile;
using testing::recordBytes;
using testing::writeFile;

using testing::kAmy;
using testing::kAnn;
using testing::kBob;
using testing::kIndex;
using testing::kStore;
using testing::kZed;
using testing::patch;
using testing::writeSoundDoor;

constexpr const char* kToday = testing::kCheckToday;

Report check(std::optional<std::string> messageDays = std::nullopt,
             std::optional<std::string> userDays = std::nullopt) {
  return checkDoorDirectory({.today = [] { return std::string(kToday); },
                             .messageDayLimitText = std::move(messageDays),
                             .userDayLimitText = std::move(userDays)});
}

std::string listed(const Report& report) {
  std::string text;
  for (const auto& finding : report.findings) {
    text += "\n  " + finding.file + ": " + std::string(integrity::findingKind(finding.code).id) +
            ": " + finding.problem;
  }
  return text;
}

class IntegrityCheck : public testing::InTemporaryDirectory {
 protected:
  void SetUp() override {
    InTemporaryDirectory::SetUp();
    writeSoundDoor();
  }
};

TEST_F(IntegrityCheck, ASoundDoorHasNoFindingAndItsFiguresAreCounted) {
  const Report report = check();
  EXPECT_TRUE(report.findings.empty()) << listed(report);
  EXPECT_EQ(statusOfFindings(report), 0);
  EXPECT_EQ(report.users.total, 4);
  EXPECT_EQ(report.users.markedDeleted, 1);
  EXPECT_EQ(report.users.notSeenFor30Days, 2);  // BOB and zed
  EXPECT_EQ(report.users.notSeenFor365Days, 1);
  EXPECT_EQ(report.messages.total, 3);
  EXPECT_EQ(report.messages.markedForRemoval, 1);
  EXPECT_EQ(report.messages.oldest, "12-01-1991");
  EXPECT_EQ(report.messages.newest, "01-27-1992");
  EXPECT_EQ(report.files.size(), 6u);  // AMORADA.CFG is the door's own, not counted
}

TEST_F(IntegrityCheck, EachKindOfDamageIsFoundInTheFileItIsIn) {
  const std::string userSize = std::to_string(UserRecord::kLength);
  struct Damage {
    const char* what;
    std::function<void()> apply;
    const char* file;
    FindingCode code;
    const char* problem;
  } const cases[] = {
      {"a piece of a user record", [] { writeFile("AMAST.DAT", readFile("AMAST.DAT") + "xyz"); },
       "AMAST.DAT", FindingCode::kUserFilePiece, "ends in a piece of 3 bytes after record 4"},
      {"no user master file", [] { fs::remove("AMAST.DAT"); }, "AMAST.DAT",
       FindingCode::kUserFileMissing, "is missing"},
      {"a blank last visit", [] { patch("AMAST.DAT", 387 + 62, std::string(10, ' ')); },
       "AMAST.DAT", FindingCode::kLastVisitNotADate,
       "record 2 (alias \"BOB       \"): lastDateOn \"          \" is not a date"},
      {"a two-digit year", [] { patch("AMAST.DAT", 62, "01-20-92  "); }, "AMAST.DAT",
       FindingCode::kLastVisitNotADate, "year before 1900"},
      {"a lower-case deletion mark", [] { patch("AMAST.DAT", 387 + 362, "y"); }, "AMAST.DAT",
       FindingCode::kOddDeletionMark, "1 record carries a deletion mark other than Y, N"},
      {"a record without its entry", [] { writeFile("AMINDEX.B", ""); }, "AMINDEX.B",
       FindingCode::kUserNotIndexed, "record 2 (alias \"BOB       \") has no entry here"},
      {"a missing index file", [] { fs::remove("AMINDEX"); }, "AMINDEX",
       FindingCode::kIndexFileMissing, "is missing: 1 user's alias belongs in it"},
      {"an entry past the end",
       [] { writeFile("AMINDEX.B", entryBytes(2, "BOB") + entryBytes(5, "BEA")); }, "AMINDEX.B",
       FindingCode::kIndexEntryWrong,
       "entry 2 names record 5 (alias \"BEA       \"), past the end of AMAST.DAT (4 records)"},
      {"an entry with another alias", [] { writeFile("AMINDEX.B", entryBytes(2, "BOBBY")); },
       "AMINDEX.B", FindingCode::kIndexEntryWrong,
       "names record 2 (alias \"BOB       \") with the alias \"BOBBY     \""},
      {"an entry in the wrong file",
       [] {
         writeFile("AMINDEX.A", entryBytes(1, "ANN") + entryBytes(2, "BOB") + entryBytes(4, "AMY"));
       },
       "AMINDEX.A", FindingCode::kIndexEntryWrong,
       "entry 2 names record 2 (alias \"BOB       \"), which belongs in AMINDEX.B"},
      {"a user indexed twice",
       [] { writeFile("AMINDEX.B", entryBytes(2, "BOB") + entryBytes(2, "BOB")); }, "AMINDEX.B",
       FindingCode::kIndexEntryWrong, "entry 2 names record 2 (alias \"BOB       \") again"},
      {"a piece of an index entry", [] { writeFile("AMINDEX.B", entryBytes(2, "BOB") + "12345"); },
       "AMINDEX.B", FindingCode::kIndexFilePiece, "ends in a piece of 5 bytes after entry 1"},
      {"an index file no alias belongs in", [] { writeFile("AMINDEX.Q", entryBytes(1, "ANN")); },
       "AMINDEX.Q", FindingCode::kIndexFileExtra, "no user's alias belongs in this file"},
      {"a store that begins with a continuation",
       [] { patch("AMSG.DAT", 0, continuationRecord('x')); }, "AMSG.DAT",
       FindingCode::kStoreDamaged, "record 1 is not a message header"},
      {"a record of neither kind", [] { patch("AMSG.DAT", 80, "     "); }, "AMSG.DAT",
       FindingCode::kStoreDamaged, "record 2 begins \"     \", neither a message header"},
      {"a piece of a message record", [] { writeFile("AMSG.DAT", kStore + "zz"); }, "AMSG.DAT",
       FindingCode::kStorePiece, "ends in a piece of 2 bytes after record 6"},
      {"a malformed index line", [] { writeFile("AMSG.INX", kIndex + " 7 , x ,K7\r\n"); },
       "AMSG.INX", FindingCode::kMessageIndexUnreadable,
       "line 4: the last record number is not a number"},
      {"an entry past the end of the store",
       [] { writeFile("AMSG.INX", kIndex + " 7 , 8 ,K7\r\n"); }, "AMSG.INX",
       FindingCode::kMessageIndexMismatch,
       "line 4: records 7 to 8 lie past the end of AMSG.DAT (6 records)"},
      {"an entry that does not begin at a header",
       [] { writeFile("AMSG.INX", " 1 , 1 ,K1\r\n 2 , 3 ,K2\r\n 4 , 4 ,K4\r\n 5 , 6 ,K5\r\n"); },
       "AMSG.INX", FindingCode::kMessageIndexMismatch,
       "line 2: record 2, where the entry begins, is not a message header"},
      {"two entries over the same records",
       [] { writeFile("AMSG.INX", " 1 , 4 ,K1\r\n 4 , 4 ,K4\r\n 5 , 6 ,K5\r\n"); }, "AMSG.INX",
       FindingCode::kMessageIndexMismatch,
       "line 2: the entry takes in record 4, which line 1 takes in too"},
      {"records no entry covers", [] { writeFile("AMSG.INX", " 1 , 3 ,K1\r\n 5 , 5 ,K5\r\n"); },
       "AMSG.DAT", FindingCode::kRecordsNotIndexed, "record 4 is in no entry of AMSG.INX"},
      {"an index missing beside its store", [] { fs::remove("AMSG.INX"); }, "AMSG.INX",
       FindingCode::kMessageIndexMissing, "is missing while AMSG.DAT holds 6 records"},
      {"a message dated on no day", [] { patch("AMSG.DAT", 4 * 80 + 70, "02-30-1992"); },
       "AMSG.INX", FindingCode::kMessageDateNotADate,
       "line 3 (key \"K5        \"): the header's date \"02-30-1992\" is not a date"},
      {"a work file left behind", [] { writeFile("AMSG.NEW", kStore); }, "AMSG.NEW",
       FindingCode::kWorkFileLeft, "the next amaint run deletes it"},
      {"a work file without its target",
       [] {
         writeFile("AMAST.NEW", kAnn);
         fs::remove("AMAST.DAT");
       },
       "AMAST.NEW", FindingCode::kRecoveryStops,
       "is here but AMAST.DAT is not: the next amaint run stops (status 65)"},
      {"an unfinished user purge",
       [] {
         writeFile("AMAINT.PND", "user purge\r\nend\r\n");
         writeFile("AMAST.NEW", kAnn);
       },
       "AMAINT.PND", FindingCode::kPendingWork,
       "the next amaint run finishes it before anything else: compact AMAST.DAT again from its "
       "first record into AMAST.NEW and rename it over AMAST.DAT, then rebuild the per-letter"},
      {"a torn pending-work marker", [] { writeFile("AMAINT.PND", "user pur"); }, "AMAINT.PND",
       FindingCode::kPendingWork, "is torn"},
      // The very decision amaint's next run takes (planRecovery), described.
      {"a message purge marker whose new store is gone",
       [] {
         writeFile("AMAINT.PND",
                   "message purge\r\nAMSG.DAT 1 2 3 4.5\r\nAMSG.INX 1 2 3 4.5\r\nAMSG.NEW 1 2 3 "
                   "4.5\r\nend\r\n");
       },
       "AMAINT.PND", FindingCode::kRecoveryStops,
       "names an unfinished message purge whose new store is gone, and AMSG.DAT is not the store "
       "it made: the next amaint run stops (status 65) and changes nothing"},
      {"a user master file that is a link",
       [] {
         fs::rename("AMAST.DAT", "elsewhere");
         fs::create_symlink("elsewhere", "AMAST.DAT");
       },
       "AMAST.DAT", FindingCode::kNotARegularFile, "is a symbolic link, not a regular file"},
      {"an index that is a FIFO",  // opening it to read would wait for a writer for ever
       [] {
         fs::remove("AMSG.INX");
         ASSERT_EQ(::mkfifo("AMSG.INX", 0600), 0);
       },
       "AMSG.INX", FindingCode::kNotARegularFile, "is a FIFO, not a regular file"},
      {"two spellings of the store", [] { writeFile("amsg.dat", kStore); }, "AMSG.DAT",
       FindingCode::kAmbiguousName,
       "several files answer to this name (AMSG.DAT, amsg.dat): amaint uses AMSG.DAT and leaves "
       "the others"},
      {"two spellings of the store, neither exact",
       [] {
         fs::rename("AMSG.DAT", "amsg.dat");
         writeFile("Amsg.Dat", kStore);
       },
       "AMSG.DAT", FindingCode::kAmbiguousName,
       "several files answer to this name (Amsg.Dat, amsg.dat): none is spelled exactly, so "
       "amaint, amixcvrt and amconv stop (status 74) before they write anything"},
      {"a link in the backup folder",
       [] {
         fs::create_directory("AMBACKUP");
         writeFile("AMBACKUP/AMAST.DAT", kAnn);
         fs::create_symlink("/etc/passwd", "AMBACKUP/AMSG.DAT");
       },
       "AMBACKUP/AMSG.DAT", FindingCode::kBackupEntryNotAFile,
       "is a symbolic link, not a regular file"},
  };
  for (const Damage& damage : cases) {
    SCOPED_TRACE(damage.what);
    writeSoundDoor();
    damage.apply();
    const Report report = check();
    bool found = false;
    for (const auto& finding : report.findings) {
      found = found || (finding.file == damage.file && finding.code == damage.code &&
                        finding.problem.find(damage.problem) != std::string::npos);
    }
    EXPECT_TRUE(found) << "wanted " << damage.file << ": " << integrity::findingKind(damage.code).id
                       << ": " << damage.problem << "; found" << listed(report);
    // 65 on damage; what the next run mends or the door lives with ends with 0, and with 65 when
    // asked to fail on notices.
    const bool damaged = integrity::findingKind(damage.code).severity == Severity::kDamage;
    EXPECT_EQ(statusOfFindings(report), damaged ? 65 : 0);
    EXPECT_EQ(statusOfFindings(report, integrity::FailOn::kNotice), 65);
  }
}

// The sound door with 30 messages of 1991 before its own: a batch run's message purge drops
// them, so that the index as it stood before the purge points far past the end of the new store.
void writeDoorWithOldMessages() {
  writeSoundDoor();
  std::string store;
  std::string index;
  for (int k = 1; k <= 30; ++k) {
    store += headerRecord("OLD" + std::to_string(k), "06-01-1991");
    index +=
        " " + std::to_string(k) + " , " + std::to_string(k) + " ,OLD" + std::to_string(k) + "\r\n";
  }
  writeFile("AMSG.DAT", store + kStore);
  writeFile("AMSG.INX", index +
                            " 31 , 33 ,K1        \r\n 34 , 34 ,**********\r\n 35 , 36 ,K5  "
                            "      \r\n");
}

// The nightly batch run of amaint, in this process, with today's date fixed; a failure ends it
// as it ends the program (the files stay as the failure left them).
void batchRun() {
  testing::PrintRecordingScreen screen;
  RunState state;
  state.runMode = RunMode::Batch;
  state.messageDayLimitText = "30";
  state.userDayLimitText = "365";
  state.today = [] { return std::string(kToday); };
  try {
    runBatch(screen, state, realOperations());
  } catch (const std::exception&) {
  }
}

// The batch run stopped just before its file operation `operation` on `file` (the first such
// after `after` on `afterFile`, when given), or just after it: that operation (or the one after
// it) fails as the system would fail it, and the run ends there with nothing undone after its
// record of pending work, as a SIGKILL there would leave it. The door is written by `write`.
void batchRunStopped(const std::function<void()>& write, const std::string& operation,
                     const std::string& file, bool justAfter = false) {
  write();
  long at = 0;
  long counted = 0;
  fault_injection::setObserver([&](const char* op, const std::string& name) {
    ++counted;
    if (at == 0 && op == operation && name == file) {
      at = counted;
    }
  });
  fault_injection::failOperation(0, 0);  // counts from here
  batchRun();
  fault_injection::setObserver({});
  ASSERT_NE(at, 0) << operation << " " << file << ": not an operation of the batch run";
  write();
  fault_injection::failOperation(at + (justAfter ? 1 : 0), EIO);
  batchRun();
  fault_injection::failOperation(0, 0);
}

// Each finding of the JSON report as "code:severity" ("code:?" where it has no severity), in
// the report's order.
std::vector<std::string> codesAndSeverities(const Report& report) {
  const std::string json = integrity::jsonReport(report, statusOfFindings(report));
  std::vector<std::string> found;
  const std::string start = "{\"code\":\"";
  for (std::size_t at = json.find(start); at != std::string::npos; at = json.find(start, at)) {
    at += start.size();
    const std::string code = json.substr(at, json.find('"', at) - at);
    const std::size_t text = json.find("\"text\":", at);
    const std::size_t severity = json.find("\"severity\":\"", at);
    std::string level = "?";
    if (severity < text) {
      const std::size_t value = severity + std::string("\"severity\":\"").size();
      level = json.substr(value, json.find('"', value) - value);
    }
    found.push_back(code + ":" + level);
  }
  return found;
}

// Door states, each with the findings (code and severity) amcheck reports and the status it ends
// with: only damage ends with 65, so that the nightly unit (amcheck, then amaint) stops only on
// it. What an interrupted run left is one notice, and the findings about the files its change
// touches (the index as it stood before the purge against the new store, the index files against
// the compacted AMAST.DAT, its work files) are in it, not beside it: the next run mends them.
TEST_F(IntegrityCheck, EachDoorStateHasItsFindingsWithTheirSeverityAndItsStatus) {
  using Codes = std::vector<std::string>;
  struct State {
    const char* what;
    std::function<void()> make;
    Codes found;  // "code:severity", in the report's order
    int status;
    bool nextRunMendsAll;  // after one more batch run the door is sound
  } const states[] = {
      {"sound", [] {}, {}, 0, true},
      {"an interrupted message purge, stopped between the store's rename and the index's "
       "writing",
       [] { batchRunStopped(writeDoorWithOldMessages, "rename", "AMSG.INX.NEW"); },
       {"pending-work:notice"},
       0,
       true},
      {"an interrupted message purge, stopped after its record, before the store's rename",
       [] { batchRunStopped(writeDoorWithOldMessages, "rename", "AMSG.NEW"); },
       {"pending-work:notice"},
       0,
       true},
      {"an interrupted user purge, stopped between AMAST.DAT's rename and the index files' "
       "writing",
       [] { batchRunStopped(writeSoundDoor, "rename", "AMAST.NEW", true); },
       {"pending-work:notice"},
       0,
       true},
      {"work files of a run stopped before it recorded its change",
       [] {
         writeFile("AMSG.NEW", kStore.substr(0, 160));
         writeFile("AMSG.INX.NEW", " 1 , 2 ,K1\r\n");
       },
       {"work-file-left:notice"},
       0,
       true},
      {"an odd deletion mark",
       [] { patch("AMAST.DAT", 387 + 362, "y"); },
       {"odd-deletion-mark:notice"},
       0,
       false},
      {"a last visit that is no date",
       [] { patch("AMAST.DAT", 387 + 62, "13-45-1991"); },
       {"last-visit-not-a-date:notice"},
       0,
       false},
      {"a record of no kind in AMSG.DAT",
       [] { patch("AMSG.DAT", 80, "     "); },
       {"store-damaged:damage"},
       65,
       false},
      // Only the findings the interrupted change explains are in it: a lost index file is not.
      {"an interrupted message purge beside a lost user index file",
       [] {
         batchRunStopped(writeDoorWithOldMessages, "rename", "AMSG.INX.NEW");
         fs::remove("AMINDEX.B");
       },
       {"index-file-missing:damage", "pending-work:notice"},
       65,
       false},
  };
  for (const State& state : states) {
    SCOPED_TRACE(state.what);
    writeSoundDoor();
    state.make();
    const Report report = check();
    EXPECT_EQ(codesAndSeverities(report), state.found) << listed(report);
    EXPECT_EQ(statusOfFindings(report), state.status) << listed(report);
    if (state.nextRunMendsAll) {
      batchRun();
      const Report after = check();
      EXPECT_TRUE(after.findings.empty()) << "after the next batch run:" << listed(after);
    }
  }
}

// A file far longer than its format allows (sparse: it costs no disk) is a finding from its
// length alone; the other files are checked as ever.
TEST_F(IntegrityCheck, AFileLongerThanItsFormatAllowsIsAFindingAndTheRestIsChecked) {
  constexpr std::uintmax_t kGiant = std::uintmax_t{1} << 31;
  fs::resize_file("AMSG.INX", kGiant);
  fs::resize_file("AMINDEX.B", kGiant);
  const Report report = check("30", "90");
  ASSERT_EQ(report.findings.size(), 2u) << listed(report);
  EXPECT_EQ(report.findings[0].file, "AMINDEX.B");
  EXPECT_EQ(report.findings[0].problem,
            "is 2147483648 bytes, more than the 393204 of 32767 entries that the door numbers: "
            "not read; the index rebuild replaces it");
  EXPECT_EQ(report.findings[1].file, "AMSG.INX");
  EXPECT_EQ(
      report.findings[1].problem,
      "is 2147483648 bytes, more than the 2621360 of 32767 lines of at most 80 bytes that the "
      "door's index holds; not read: amaint's message purge refuses the index (status 65)");
  EXPECT_FALSE(report.unreadable);
  EXPECT_EQ(report.users.total, 4);
  EXPECT_EQ(report.messages.total, 3);  // the store's headers
  ASSERT_TRUE(report.preview);
  ASSERT_FALSE(report.preview->notes.empty());
  EXPECT_EQ(report.preview->notes[0].rfind("the run stops at the message purge: AMSG.INX is "
                                           "2147483648 bytes",
                                           0),
            0u)
      << report.preview->notes[0];
}

// A user master file of 165-byte records is one finding: amaint refuses it before anything
// else, and its records are not judged as users (nor the index files against them). So is one
// that reads as well both ways, with what to do about it.
TEST_F(IntegrityCheck, AUserFileNotYetConvertedIsOneFindingAndItsRecordsAreNotJudged) {
  std::string old;
  for (const std::string& user : {kAnn, kBob, kZed}) {
    old += user.substr(0, 140) + user.substr(362);  // the same users as the old door kept them
  }
  struct Case {
    const char* what;
    std::string file;
    const char* problem;
    const char* note;
  } const cases[] = {
      {"three old users", old,
       "is 495 bytes and reads as the 165-byte user records of the door's releases 1.0 to "
       "1.2, not yet converted: amaint refuses it (status 65) until amconv has converted "
       "it. Its records are not checked as users",
       "the run stops before it writes anything: AMAST.DAT holds the 165-byte user records "
       "of the door's releases 1.0 to 1.2; the run removes nothing"},
      {"21285 zero bytes", std::string(21285, '\0'),
       "is 21285 bytes and reads as well as 387-byte user records as it does as the 165-byte "
       "ones of the door's releases 1.0 to 1.2: amaint refuses it (status 65). If one of those "
       "releases wrote it, convert it with amconv; if a later one did, let the door record a "
       "visit in it first. Its records are not checked as users",
       "the run stops before it writes anything: AMAST.DAT reads as well as 387-byte user "
       "records as it does as the 165-byte ones of the door's releases 1.0 to 1.2; the run "
       "removes nothing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile("AMAST.DAT", c.file);
    const Report report = check("30", "90");
    ASSERT_EQ(report.findings.size(), 1u) << listed(report);
    EXPECT_EQ(report.findings[0].file, "AMAST.DAT");
    EXPECT_EQ(report.findings[0].code, FindingCode::kUserFileOldLayout);
    EXPECT_EQ(report.findings[0].problem, c.problem);
    EXPECT_EQ(statusOfFindings(report), 65);
    EXPECT_EQ(report.users.total, 0);
    ASSERT_TRUE(report.preview);
    EXPECT_TRUE(report.preview->users.empty());
    EXPECT_TRUE(report.preview->messages.empty());
    ASSERT_EQ(report.preview->notes.size(), 1u);
    EXPECT_EQ(report.preview->notes[0], c.note);
  }
}

// Files of today's door that are also a whole number of 165-byte records are checked as users,
// never-dated callers and a torn last record included: 55 users (21285 bytes), 28 of them never
// dated; 3 users and 159 bytes of a fourth (1320 bytes).
TEST_F(IntegrityCheck, AUserFileOfBothLengthsThatReadsAsTodaysIsCheckedAsUsers) {
  std::string users;
  for (int k = 1; k <= 55; ++k) {
    users += recordBytes(makeUser({.logonName = "CALLER " + std::to_string(k),
                                   .alias = "C" + std::to_string(k),
                                   .lastDateOn = k > 27 ? "" : "01-20-1992"}));
  }
  for (const auto& [file, count, piece] :
       {std::tuple{users, 55, 0}, std::tuple{users.substr(0, 3 * 387 + 159), 3, 159}}) {
    SCOPED_TRACE(file.size());
    writeFile("AMAST.DAT", file);
    const Report report = check();
    std::set<FindingCode> codes;
    for (const auto& finding : report.findings) {
      codes.insert(finding.code);
    }
    EXPECT_FALSE(codes.contains(FindingCode::kUserFileOldLayout)) << listed(report);
    EXPECT_EQ(codes.contains(FindingCode::kUserFilePiece), piece != 0) << listed(report);
    EXPECT_EQ(codes.contains(FindingCode::kLastVisitNotADate), count == 55) << listed(report);
    EXPECT_EQ(report.users.total, count);
  }
}

TEST_F(IntegrityCheck, TheBackupFolderListsEachFilesGenerationsInOrderWithTheirTimes) {
  fs::create_directory("AMBACKUP");
  for (const char* name : {"AMSG.DAT", "AMAST.DAT.10", "AMAST.DAT.2", "AMAST.DAT.1", "AMAST.DAT"}) {
    writeFile(std::string("AMBACKUP/") + name, kAnn);
  }
  writeFile("AMBACKUP/AMAST.DAT.1", "x");
  const timespec written[2] = {{localMoment(2026, 12, 12, 3, 0, 1), 0},
                               {localMoment(2026, 12, 12, 3, 0, 1), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, "AMBACKUP/AMAST.DAT.1", written, 0), 0);
  const Report report = check();
  EXPECT_TRUE(report.findings.empty()) << listed(report);
  EXPECT_TRUE(report.backupFolderPresent);
  std::vector<std::string> names;
  for (const KeptFile& file : report.backups) {
    names.push_back(file.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"AMAST.DAT", "AMAST.DAT.1", "AMAST.DAT.2",
                                             "AMAST.DAT.10", "AMSG.DAT"}));
  ASSERT_EQ(report.backups.size(), 5u);
  EXPECT_EQ(report.backups[0].size, static_cast<std::int64_t>(kAnn.size()));
  EXPECT_EQ(report.backups[1].size, 1);
  EXPECT_EQ(report.backups[1].modified, "2026-12-12 03:00:01");
}

// A root run that left a door file as root's, or permissions that shut the door out: the door's
// user is the owner of AMAST.DAT, and what applies to it is its owner, group or other bits.
TEST_F(IntegrityCheck, ADoorFileTheDoorsUserCannotReadOrWriteIsAFinding) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "giving files to another user needs root";
  }
  constexpr unsigned kDoor = 12345;  // no such user: its group is taken to be AMAST.DAT's
  struct Case {
    unsigned owner, group, mode;
    const char* finding;  // nullptr: none
  };
  const Case cases[] = {
      {kDoor, kDoor, 0660, nullptr},
      {0, kDoor, 0660, nullptr},  // through the group
      {0, 0, 0666, nullptr},      // through the others
      {0, 0, 0644, "may not write it: it belongs to root:root with permissions 0644"},
      {0, 0, 0600, "may not read or write it: it belongs to root:root with permissions 0600"},
      {kDoor, 0, 0460, "may not write it"},  // the owner's bits apply, not the group's
      {0, kDoor, 0620, "may not read it"},
  };
  ASSERT_EQ(::chown("AMAST.DAT", kDoor, kDoor), 0);
  ASSERT_EQ(::chmod("AMAST.DAT", 0660), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(::chown("AMINDEX.B", c.owner, c.group), 0);
    ASSERT_EQ(::chmod("AMINDEX.B", c.mode), 0);
    for (const char* name : {"AMINDEX.A", "AMINDEX", "AMSG.DAT", "AMSG.INX"}) {
      ASSERT_EQ(::chown(name, kDoor, kDoor), 0);
    }
    const Report report = check();
    if (c.finding == nullptr) {
      EXPECT_TRUE(report.findings.empty()) << listed(report);
    } else {
      ASSERT_EQ(report.findings.size(), 1u) << listed(report);
      EXPECT_EQ(report.findings[0].file, "AMINDEX.B");
      EXPECT_NE(report.findings[0].problem.find(c.finding), std::string::npos)
          << report.findings[0].problem;
      EXPECT_NE(report.findings[0].problem.find("the door's user 12345 (the owner of AMAST.DAT)"),
                std::string::npos)
          << report.findings[0].problem;
      EXPECT_NE(statusOfFindings(report), 0);
    }
  }
}

// A door file with another name besides its own backups in AMBACKUP is a finding the repair
// does not mend (nothing but the operator knows whose the other name is); its backups alone are
// no finding. Reading it to check it is fine.
TEST_F(IntegrityCheck, ADoorFileWithAnotherNameBesidesItsBackupsIsAFinding) {
  struct Case {
    const char* what;
    std::function<void()> link;
    std::set<std::string> found;  // the files with the finding
  } const cases[] = {
      {"a name outside the folder",
       [] {
         fs::create_directory("elsewhere");
         ASSERT_EQ(::link("AMSG.DAT", "elsewhere/messages"), 0);
       },
       {"AMSG.DAT"}},
      {"two door names for one file",
       [] { ASSERT_EQ(::link("AMINDEX.B", "AMAINT.ERR"), 0); },
       {"AMINDEX.B", "AMAINT.ERR"}},
      {"its backups in AMBACKUP",
       [] {
         fs::create_directory("AMBACKUP");
         ASSERT_EQ(::link("AMAST.DAT", "AMBACKUP/AMAST.DAT"), 0);
         ASSERT_EQ(::link("AMAST.DAT", "AMBACKUP/AMAST.DAT.1"), 0);
       },
       {}},
      {"another file's backup in AMBACKUP",
       [] {
         fs::create_directory("AMBACKUP");
         ASSERT_EQ(::link("AMSG.INX", "AMBACKUP/AMSG.DAT"), 0);
       },
       {"AMSG.INX"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeSoundDoor();
    c.link();
    const Report report = check();
    std::set<std::string> found;
    for (const auto& finding : report.findings) {
      const integrity::FindingKind& kind = integrity::findingKind(finding.code);
      if (kind.id == "door-file-links") {
        found.insert(finding.file);
        EXPECT_FALSE(kind.repairable);
        EXPECT_NE(finding.problem.find("links"), std::string::npos) << finding.problem;
      }
    }
    EXPECT_EQ(found, c.found) << listed(report);
    EXPECT_EQ(report.findings.size(), c.found.size()) << listed(report);
    EXPECT_FALSE(report.unreadable);
  }
}

TEST_F(IntegrityCheck, AFileThatCannotBeReadMakesTheCheckIncomplete) {
  // The first file operation is opening AMAST.DAT.
  fault_injection::failOperation(1, EIO);
  const Report report = check();
  fault_injection::failOperation(0, 0);
  ASSERT_FALSE(report.findings.empty());
  EXPECT_EQ(report.findings[0].file, "AMAST.DAT");
  EXPECT_NE(report.findings[0].problem.find("cannot be read"), std::string::npos);
  EXPECT_TRUE(report.unreadable);
  EXPECT_EQ(statusOfFindings(report), 74);
}

TEST_F(IntegrityCheck, AnotherProgramAtWorkIsNotedAndNotKeptOut) {
  {
    const RunLock writer = RunLock::take();
    const Report report = check();
    ASSERT_EQ(report.notes.size(), 1u);
    EXPECT_NE(report.notes[0].find("another program"), std::string::npos);
  }
  check();
  EXPECT_NO_THROW(RunLock::take());  // the check holds nothing once it has looked
}

// The records of `before` that `after` no longer holds, by record number: a compaction keeps
// the others in their order.
std::set<int> removedUsers(const std::string& before, const std::string& after) {
  std::set<int> removed;
  std::size_t kept = 0;
  for (std::size_t k = 0; k * UserRecord::kLength < before.size(); ++k) {
    const std::string record = before.substr(k * UserRecord::kLength, UserRecord::kLength);
    if (after.compare(kept * UserRecord::kLength, UserRecord::kLength, record) == 0) {
      ++kept;
    } else {
      removed.insert(static_cast<int>(k + 1));
    }
  }
  return removed;
}

// The keys of the header records in a store.
std::set<std::string> headerKeys(const std::string& store) {
  std::set<std::string> keys;
  for (std::size_t at = 0; at + MessageRecord::kLength <= store.size();
       at += MessageRecord::kLength) {
    if (store.compare(at, 5, "00000") == 0) {
      keys.insert(store.substr(at + 15, 10));
    }
  }
  return keys;
}

TEST_F(IntegrityCheck, ThePreviewListsWhatTheBatchRunRemoves) {
  struct Case {
    const char* messageDays;
    const char* userDays;
    std::set<int> users;
    std::set<std::string> messages;
  } const cases[] = {
      // BOB and zed too old; AMY, marked deleted, goes with them. K1 too old, K4 marked.
      {"30", "30", {2, 3, 4}, {"K1        ", "K4        "}},
      // Nobody too old: no compaction, so AMY stays. Only the marked message goes.
      {"400", "400", {}, {"K4        "}},
      // Every message dropped: a purge that keeps none leaves the store as it is.
      {"-1", "365", {3, 4}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("/MDAYS:") + c.messageDays + " /CDAYS:" + c.userDays);
    writeSoundDoor();
    const Report report = check(c.messageDays, c.userDays);
    ASSERT_TRUE(report.preview);
    std::set<int> previewUsers;
    for (const auto& user : report.preview->users) {
      previewUsers.insert(user.record);
    }
    std::set<std::string> previewMessages;
    for (const auto& message : report.preview->messages) {
      previewMessages.insert(message.key);
    }
    EXPECT_EQ(previewUsers, c.users);
    EXPECT_EQ(previewMessages, c.messages);

    const std::string users = readFile("AMAST.DAT");
    const std::string store = readFile("AMSG.DAT");
    testing::PrintRecordingScreen screen;
    RunState state;
    state.runMode = RunMode::Batch;
    state.messageDayLimitText = c.messageDays;
    state.userDayLimitText = c.userDays;
    state.today = [] { return std::string(kToday); };
    runBatch(screen, state, realOperations());
    EXPECT_EQ(removedUsers(users, readFile("AMAST.DAT")), previewUsers);
    std::set<std::string> removedMessages;
    for (const std::string& key : headerKeys(store)) {
      if (!headerKeys(readFile("AMSG.DAT")).contains(key)) {
        removedMessages.insert(key);
      }
    }
    EXPECT_EQ(removedMessages, previewMessages);
  }
}

TEST_F(IntegrityCheck, ARunThatWouldStopRemovesNothingInThePreview) {
  writeFile("AMSG.INX", kIndex + "garbled\r\n");
  const Report report = check("30", "30");
  ASSERT_TRUE(report.preview);
  EXPECT_TRUE(report.preview->users.empty());
  EXPECT_TRUE(report.preview->messages.empty());
  ASSERT_FALSE(report.preview->notes.empty());
  EXPECT_NE(report.preview->notes.back().find("the run stops at the message purge"),
            std::string::npos);
}

// Where the message purge would stop, the preview says so with the purge's own reason, and the
// purge then leaves AMSG.DAT and AMSG.INX as they were.
TEST_F(IntegrityCheck, ThePreviewStopsWhereTheMessagePurgeStops) {
  struct Case {
    const char* what;
    std::string store;
    std::string index;
    const char* reason;  // in the preview's last note
    const char* logged;  // in AMAINT.ERR
  } const cases[] = {
      {"a kept message running past the end of the store", kStore, " 1 , 3 ,K1\r\n 5 , 8 ,K5\r\n",
       "\"Invalid Mesage Type\", logged in AMAINT.ERR", "Invalid Mesage Type\r\n"},
      {"a new store beginning with a continuation dated like a header",
       std::string(kStore).replace(5 * 80 + 70, 10, "01-27-1992"), " 6 , 6 ,K5\r\n 5 , 5 ,K5\r\n",
       "\"First Record in AMSG.DAT file is not valid\", logged in AMAINT.ERR",
       "First Record in AMSG.DAT file is not valid\r\n"},
      {"more than 32767 records kept", kStore, " 5 , 32767 ,K5\r\n 1 , 3 ,K1\r\n 5 , 9 ,K5\r\n",
       "a store of more than 32767 records", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeSoundDoor();
    writeFile("AMSG.DAT", c.store);
    writeFile("AMSG.INX", c.index);
    const Report report = check("30", "30");
    ASSERT_TRUE(report.preview);
    EXPECT_TRUE(report.preview->messages.empty());
    EXPECT_TRUE(report.preview->users.empty());
    ASSERT_FALSE(report.preview->notes.empty());
    EXPECT_NE(report.preview->notes.back().find("the run stops at the message purge"),
              std::string::npos);
    EXPECT_NE(report.preview->notes.back().find(c.reason), std::string::npos)
        << report.preview->notes.back();

    testing::PrintRecordingScreen screen;
    RunState state;
    state.runMode = RunMode::Batch;
    state.messageDayLimitText = "30";
    state.today = [] { return std::string(kToday); };
    EXPECT_ANY_THROW(purgeMessages(screen, state));
    EXPECT_EQ(readFile("AMSG.DAT"), c.store);
    EXPECT_EQ(readFile("AMSG.INX"), c.index);
    EXPECT_EQ(fs::exists("AMAINT.ERR") ? readFile("AMAINT.ERR") : "", c.logged);
  }
}

TEST(ReportWriters, TextsFromTheFilesAreEscapedAndConvertedFromCodePage437) {
  const std::string alias = "A\"\\\x01\x1b[2J\x7f\x82\xe1\xff";
  EXPECT_EQ(integrity::jsonString(alias),
            "\"A\\\"\\\\\\u0001\\u001b[2J\\u007f\xC3\xA9\xC3\x9F\xC2\xA0\"");  // é ß NBSP
  EXPECT_EQ(integrity::textForPeople(alias), "A\"\\\\x01\\x1B[2J\\x7F\xC3\xA9\xC3\x9F\xC2\xA0");
}

// The document of schema version 2: each finding's code, its severity and whether a repair mends
// it, a repair
// run's changes, dates in ISO 8601 (null where the stored text is none) beside the stored text,
// texts without their filler beside the stored bytes.
TEST(ReportWriters, TheJsonDocumentHoldsFindingsRepairsAndThePreviewWithIsoDates) {
  Report report;
  report.today = kToday;
  report.add(FindingCode::kLastVisitNotADate, "AMAST.DAT", "record 1 (alias \"x\")");
  report.add(FindingCode::kStoreDamaged, "AMSG.DAT", "record 2");
  report.repairRun = true;
  report.dryRun = true;
  report.repairs.push_back({"AMSG.DAT", "would take out records 2 to 3"});
  report.messages.oldest = "12-01-1991";
  report.messages.newest = "01-27-1992";
  report.backupFolderPresent = true;
  report.backups.push_back({"AMAST.DAT", 387, "2026-12-12 03:30:01"});
  report.backups.push_back({"AMSG.DAT", 80, "unknown"});
  report.preview.emplace();
  report.preview->users.push_back({3, "zed       ", "01-01-1991", false});
  report.preview->users.push_back({4, std::string(" A\0B\0 ", 6), "01-20-92  ", true});
  report.preview->messages.push_back({std::string("K1\0\0 ", 5), "02-30-1992", true, 1, 3});
  const std::string json = integrity::jsonReport(report, 65);
  for (const char* part :
       {"{\"schemaVersion\":2,\"program\":\"amcheck\",\"today\":\"1992-01-28\",\"status\":65,",
        "\"repairRun\":true,\"dryRun\":true,\"repairs\":[{\"file\":\"AMSG.DAT\",\"action\":"
        "\"would take out records 2 to 3\"}]",
        "\"findings\":[{\"code\":\"last-visit-not-a-date\",\"file\":\"AMAST.DAT\","
        "\"severity\":\"notice\",\"repairable\":false,\"text\":\"record 1 (alias "
        "\\\"x\\\")\"},{\"code\":\"store-damaged\",\"file\":\"AMSG.DAT\",\"severity\":"
        "\"damage\",\"repairable\":true,\"text\":\"record 2\"}]",
        "\"oldest\":\"1991-12-01\",\"newest\":\"1992-01-27\"",
        "{\"name\":\"AMAST.DAT\",\"size\":387,\"modified\":\"2026-12-12T03:30:01\"},"
        "{\"name\":\"AMSG.DAT\",\"size\":80,\"modified\":null}",
        "\"users\":[{\"record\":3,\"alias\":\"zed\",\"aliasRaw\":\"zed       \",\"lastVisit\":"
        "\"1991-01-01\",\"lastVisitRaw\":\"01-01-1991\",\"markedDeleted\":false},"
        "{\"record\":4,\"alias\":\" A\\u0000B\",\"aliasRaw\":\" A\\u0000B\\u0000 \","
        "\"lastVisit\":null,\"lastVisitRaw\":\"01-20-92  \",\"markedDeleted\":true}]",
        "\"messages\":[{\"key\":\"K1\",\"keyRaw\":\"K1\\u0000\\u0000 \",\"date\":null,"
        "\"dateRaw\":\"02-30-1992\",\"markedForRemoval\":true,\"firstRecord\":1,"
        "\"lastRecord\":3}]"}) {
    EXPECT_NE(json.find(part), std::string::npos) << "wanted " << part << "\nin " << json;
  }
}

// "today" is the clock's date in any year; a stored date of the same year has no ISO form.
TEST(ReportWriters, TodayIsTheClocksDateWhateverItsYear) {
  for (const auto& [clock, iso] :
       {std::pair{"06-15-1899", "1899-06-15"}, std::pair{"01-01-0001", "0001-01-01"},
        std::pair{"12-31-2099", "2099-12-31"}}) {
    Report report;
    report.today = clock;
    report.messages.oldest = clock;
    const std::string json = integrity::jsonReport(report, 0);
    EXPECT_NE(json.find(std::string("\"today\":\"") + iso + "\""), std::string::npos) << json;
  }
}

// A date is ISO 8601 exactly where amcheck takes the stored text as a date (the day the purges
// read it as); the filler is the blanks and zero bytes at the end, nothing else.
TEST(StoredFields, DatesInIsoFormAndTextsWithoutTheirFiller) {
  const std::pair<std::string, std::optional<std::string>> dates[] = {
      {"01-28-1992", "1992-01-28"}, {"02-29-2000", "2000-02-29"},
      {"12/31/1999", "1999-12-31"},  // the separators are not read
      {"02-29-1900", std::nullopt}, {"01-28-92  ", std::nullopt},
      {"13-01-1992", std::nullopt}, {"          ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [stored, iso] : dates) {
    EXPECT_EQ(integrity::isoDate(stored), iso) << stored;
  }
  const std::pair<std::string, std::string> texts[] = {
      {"ANN       ", "ANN"},        {std::string("ANN\0\0\0 \0", 8), "ANN"},
      {" A B  ", " A B"},           {std::string("A\0B", 3), std::string("A\0B", 3)},
      {"ANNABELLE!", "ANNABELLE!"}, {std::string(" \0 ", 3), ""},
  };
  for (const auto& [stored, shown] : texts) {
    EXPECT_EQ(integrity::withoutFiller(stored), shown) << stored;
  }
}

Report reportWith(std::initializer_list<FindingCode> codes, bool repairRun = false,
                  bool dryRun = false) {
  Report report;
  report.today = kToday;
  report.repairRun = repairRun;
  report.dryRun = dryRun;
  for (const FindingCode code : codes) {
    report.add(code, "AMSG.DAT", "something");
  }
  return report;
}

// The text report's last line says what to run, or what to look at.
TEST(ReportWriters, TheTextReportEndsWithWhatToRun) {
  using enum FindingCode;
  Report unreadable = reportWith({kUnreadable, kStoreDamaged});
  unreadable.unreadable = true;
  Report dryRunSound = reportWith({}, true, true);
  dryRunSound.repairs.push_back({"AMSG.INX", "would write it again"});
  const std::pair<Report, const char*> cases[] = {
      {reportWith({}), "Nothing to run: the door's files are sound."},
      {reportWith({kStoreDamaged}), "Run \"amcheck --repair\" to mend the finding."},
      {reportWith({kStoreDamaged, kStorePiece, kIndexFileExtra}),
       "Run \"amcheck --repair\" to mend the 3 findings."},
      {reportWith({kStoreDamaged, kStoreTooLarge, kStorePiece, kLastVisitNotADate}),
       "Run \"amcheck --repair\" to mend 2 of 4 findings; see amcheck(1) for the rest."},
      {reportWith({kStoreTooLarge, kNotARegularFile}),
       "\"amcheck --repair\" mends none of them: see FINDING CODES in amcheck(1)."},
      {unreadable, "Some files could not be read: once they can, run amcheck again."},
      {reportWith({}, true), "Nothing more to run: the door's files are sound after the repair."},
      {reportWith({kStoreTooLarge}, true),
       "\"amcheck --repair\" mends none of those left: see FINDING CODES in amcheck(1)."},
      {reportWith({kStoreDamaged, kStoreTooLarge}, true),
       "Run \"amcheck --repair\" again for 1 of 2 findings; see amcheck(1) for the rest."},
      {reportWith({kStoreDamaged}, true, true), "Run \"amcheck --repair\" to mend the finding."},
      {dryRunSound, "Run \"amcheck --repair\" to make these changes."},
      // Notices only: nothing for a person to do.
      {reportWith({kPendingWork}),
       "No damage: the next amaint run finishes what an interrupted run left."},
      {reportWith({kOddDeletionMark, kLastVisitNotADate}),
       "No damage: the door lives with these (see FINDING CODES in amcheck(1))."},
      {reportWith({kWorkFileLeft, kMessageDateNotADate}),
       "No damage: the next amaint run mends some; the door lives with the rest."},
      {reportWith({kOddDeletionMark}, true),
       "No damage: the door lives with these (see FINDING CODES in amcheck(1))."},
      // Damage beside notices: the repair for what it mends of them all.
      {reportWith({kStoreDamaged, kOddDeletionMark}),
       "Run \"amcheck --repair\" to mend 1 of 2 findings; see amcheck(1) for the rest."},
  };
  for (const auto& [report, last] : cases) {
    const std::string text = integrity::textReport(report, 65);
    const std::size_t end = text.rfind('\n', text.size() - 2);
    EXPECT_EQ(text.substr(end + 1), std::string(last) + "\n") << text;
    EXPECT_LE(std::string_view(last).size(), 80u) << last;
  }
}

// Each finding's line begins with its severity; the first line counts them by severity.
TEST(ReportWriters, TheTextReportLeadsEachFindingWithItsSeverity) {
  struct Case {
    std::initializer_list<FindingCode> codes;
    bool repairRun;
    const char* first;  // the report's first line
  } const cases[] = {
      {{FindingCode::kStoreDamaged}, false, "amcheck: 1 finding of damage"},
      {{FindingCode::kStoreDamaged, FindingCode::kOddDeletionMark, FindingCode::kPendingWork},
       false,
       "amcheck: 1 finding of damage and 2 notices"},
      {{FindingCode::kOddDeletionMark}, false, "amcheck: 1 notice, no damage"},
      {{FindingCode::kOddDeletionMark, FindingCode::kLastVisitNotADate},
       true,
       "amcheck: 2 notices left, no damage"},
      {{FindingCode::kStoreTooLarge, FindingCode::kStoreDamaged},
       true,
       "amcheck: 2 findings of damage left"},
  };
  for (const Case& c : cases) {
    Report report = reportWith({}, c.repairRun);
    for (const FindingCode code : c.codes) {
      report.add(code, "AMAST.DAT", "something");
    }
    const std::string text = integrity::textReport(report, 0);
    std::string wanted = std::string(c.first) + "\n";
    for (const FindingCode code : c.codes) {
      const integrity::FindingKind& kind = integrity::findingKind(code);
      wanted += "  " + std::string(integrity::severityName(kind.severity)) +
                ": AMAST.DAT: something" + (kind.repairable ? " [repairable]" : "") + "\n";
    }
    const std::size_t afterRepairs = c.repairRun ? text.find('\n') + 1 : 0;
    EXPECT_EQ(text.substr(afterRepairs, wanted.size()), wanted) << text;
    EXPECT_EQ(integrity::findingsSummary(report), std::string(c.first).substr(9));
  }
}

// A repair run: its changes first, then the findings left, each marked where a repair mends
// it; the status just before the last line.
TEST(ReportWriters, TheTextReportOfARepairRunListsItsChangesFirst) {
  for (const bool dryRun : {false, true}) {
    SCOPED_TRACE(dryRun ? "dry run" : "repair");
    Report report = reportWith({}, true, dryRun);
    report.add(FindingCode::kStorePiece, "AMSG.DAT", "ends in a piece");
    report.add(FindingCode::kStoreTooLarge, "AMSG.DAT", "holds 40000 records");
    report.repairs.push_back({"AMSG.INX", "written again from AMSG.DAT"});
    report.repairs.push_back({"AMINDEX.B", "written again\x1b[2J"});
    const std::string text = integrity::textReport(report, 65);
    const std::string changes = dryRun ? "amcheck --repair --dry-run: 2 changes it would make\n"
                                         "  would repair: AMSG.INX: written again from AMSG.DAT\n"
                                         "  would repair: AMINDEX.B: written again\\x1B[2J\n"
                                         "amcheck: 2 findings of damage\n"
                                       : "amcheck --repair: 2 changes made\n"
                                         "  repaired: AMSG.INX: written again from AMSG.DAT\n"
                                         "  repaired: AMINDEX.B: written again\\x1B[2J\n"
                                         "amcheck: 2 findings of damage left\n";
    EXPECT_EQ(text.rfind(changes + "  damage: AMSG.DAT: ends in a piece [repairable]\n"
                                   "  damage: AMSG.DAT: holds 40000 records\n",
                         0),
              0u)
        << text;
    EXPECT_TRUE(text.ends_with("\n\nStatus 65\n" + integrity::whatToRun(report) + "\n")) << text;
  }
}

}  // namespace
}  // namespace amorada
