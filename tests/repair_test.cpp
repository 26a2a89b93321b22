// amcheck --repair over each kind of damage amcheck knows: what it mends (status 0, the folder
// sound afterwards and a batch run ending 0; every sound record kept byte for byte; everything
// taken out kept under AMBACKUP) and what it only reports (status 65 for damage, 0 for notices,
// not a byte changed). Its dry run writes nothing and plans the very changes the repair makes.
#include "amcheck/repair.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grp.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "amaint/main_menu.h"
#include "amaint/start_up.h"
#include "amcheck/report_writers.h"
#include "door/backups.h"
#include "door/message_store.h"
#include "shared/descriptor.h"
#include "shared/failure_status.h"
#include "shared/fault_injection.h"
#include "shared/run_lock.h"
#include "tests/repair_support.h"
#include "tests/sound_door.h"
#include "tests/test_support.h"

namespace amorada {
namespace {

namespace fs = std::filesystem;
using integrity::CheckOptions;
using integrity::FindingCode;
using integrity::Report;
using testing::continuationRecord;
using testing::entryBytes;
using testing::kAnn;
using testing::kIndex;
using testing::kMessageK1;
using testing::kMessageK4;
using testing::kMessageK5;
using testing::kStore;
using testing::patch;
using testing::readFile;
using testing::writeFile;
using Files = std::map<std::string, std::string>;
using repair_tests::kOptions;
using repair_tests::listed;
using repair_tests::Repair;
using repair_tests::repair;
using repair_tests::takenOutOf;

std::set<std::string> filesRepaired(const Report& report) {
  std::set<std::string> files;
  for (const auto& change : report.repairs) {
    files.insert(change.file);
  }
  return files;
}

std::string indexOf(const MessageIndex& index) {
  return formatMessageIndex(index);
}

// The sound door, damaged: amcheck's first finding has `code`, which a repair mends or not as
// `repairable` says. The files as they are then.
Files damagedDoor(const std::function<void()>& damage, FindingCode code, bool repairable) {
  testing::writeSoundDoor();
  damage();
  const Report found = integrity::checkDoorDirectory(kOptions);
  if (found.findings.empty()) {
    ADD_FAILURE() << "nothing found";
  } else {
    EXPECT_EQ(found.findings.front().code, code) << listed(found);
    EXPECT_EQ(found.findings.front().repairable(), repairable);
  }
  return testing::directoryContents();
}

// A batch run as cron starts it; it ends with anything but 0 by throwing.
void batchRun() {
  testing::PrintRecordingScreen screen;
  RunState state;
  state.runMode = RunMode::Batch;
  state.messageDayLimitText = "30";
  state.userDayLimitText = "30";
  state.today = [] { return std::string(testing::kCheckToday); };
  runBatch(screen, state, realOperations());
}

TEST_F(Repair, MendsWhatItCanAndLeavesTheRestAsItIs) {
  testing::writeSoundDoor();
  const Files sound = testing::dataFileContents();
  const std::string odd = "99999";
  struct Case {
    const char* what;
    std::function<void()> damage;
    FindingCode code;  // what amcheck finds first
    // The data files after the repair, from the sound door's (mends only; nullptr: as sound).
    std::function<void(Files&)> expected;
    std::string takenOutOfStore;  // kept in AMBACKUP/AMSG.DAT.TAKEN-OUT-*
    std::string takenOutOfUsers;  // kept in AMBACKUP/AMAST.DAT.TAKEN-OUT-*
  };
  // The store without K1, and its index with the door's mark on K4 kept.
  const auto withoutK1 = [](Files& files) {
    files["AMSG.DAT"] = kMessageK4 + kMessageK5;
    files["AMSG.INX"] = indexOf({{1, 1, "**********"}, {2, 3, "K5        "}});
  };
  // K1's header alone left of it (a record of no kind after it ends it), K4 with its mark, K5.
  const auto k1CutShort = [](Files& files) {
    files["AMSG.DAT"] = kMessageK1.substr(0, 80) + kMessageK4 + kMessageK5;
    files["AMSG.INX"] = indexOf({{1, 1, "K1        "}, {2, 2, "**********"}, {3, 4, "K5        "}});
  };
  // K1 and K5 whole, K4's header in the TAKEN-OUT file and its mark gone with it.
  const auto withoutK4 = [](Files& files) {
    files["AMSG.DAT"] = kMessageK1 + kMessageK5;
    files["AMSG.INX"] = indexOf({{1, 3, "K1        "}, {4, 5, "K5        "}});
  };
  const auto rewrittenIndex = [](Files& files) {
    files["AMSG.INX"] = indexOf({{1, 3, "K1        "}, {4, 4, "**********"}, {5, 6, "K5        "}});
  };
  const auto unmarkedIndex = [](Files& files) {
    files["AMSG.INX"] = indexOf({{1, 3, "K1        "}, {4, 4, "K4        "}, {5, 6, "K5        "}});
  };
  const Case mends[] = {
      {"a piece of a user record", [] { writeFile("AMAST.DAT", readFile("AMAST.DAT") + "xyz"); },
       FindingCode::kUserFilePiece, nullptr, "", "xyz"},
      {"a record without its entry", [] { writeFile("AMINDEX.B", ""); },
       FindingCode::kUserNotIndexed, nullptr, "", ""},
      {"a missing index file", [] { fs::remove("AMINDEX"); }, FindingCode::kIndexFileMissing,
       nullptr, "", ""},
      {"an entry past the end",
       [] { writeFile("AMINDEX.B", entryBytes(2, "BOB") + entryBytes(5, "BEA")); },
       FindingCode::kIndexEntryWrong, nullptr, "", ""},
      {"a piece of an index entry", [] { writeFile("AMINDEX.B", entryBytes(2, "BOB") + "12345"); },
       FindingCode::kIndexFilePiece, nullptr, "", ""},
      {"an index file no alias belongs in", [] { writeFile("AMINDEX.Q", entryBytes(1, "ANN")); },
       FindingCode::kIndexFileExtra, nullptr, "", ""},
      {"a store that begins with a continuation",
       [] { patch("AMSG.DAT", 0, continuationRecord('x')); }, FindingCode::kStoreDamaged, withoutK1,
       continuationRecord('x') + kMessageK1.substr(80), ""},
      {"a record of neither kind", [&] { patch("AMSG.DAT", 80, odd); }, FindingCode::kStoreDamaged,
       k1CutShort, odd + kMessageK1.substr(85), ""},
      {"a record of neither kind right after a sound message the index delimits",
       [&] { patch("AMSG.DAT", 3 * 80, odd); }, FindingCode::kStoreDamaged, withoutK4,
       odd + kMessageK4.substr(5), ""},
      {"a piece of a message record", [] { writeFile("AMSG.DAT", kStore + "zz"); },
       FindingCode::kStorePiece, rewrittenIndex, "zz", ""},
      {"a malformed index line", [] { writeFile("AMSG.INX", kIndex + " 7 , x ,K7\r\n"); },
       FindingCode::kMessageIndexUnreadable, rewrittenIndex, "", ""},
      {"an entry past the end of the store",
       [] { writeFile("AMSG.INX", kIndex + " 7 , 8 ,K7\r\n"); }, FindingCode::kMessageIndexMismatch,
       rewrittenIndex, "", ""},
      {"two entries over the same records",
       [] { writeFile("AMSG.INX", " 1 , 4 ,K1\r\n 4 , 4 ,**********\r\n 5 , 6 ,K5\r\n"); },
       FindingCode::kMessageIndexMismatch, rewrittenIndex, "", ""},
      {"records no entry covers", [] { writeFile("AMSG.INX", " 1 , 3 ,K1\r\n 5 , 6 ,K5\r\n"); },
       FindingCode::kRecordsNotIndexed, unmarkedIndex, "", ""},
      {"an index missing beside its store", [] { fs::remove("AMSG.INX"); },
       FindingCode::kMessageIndexMissing, unmarkedIndex, "", ""},
      {"a work file left behind", [] { writeFile("AMSG.NEW", kStore); }, FindingCode::kWorkFileLeft,
       nullptr, "", ""},
      {"a torn pending-work marker", [] { writeFile("AMAINT.PND", "user pur"); },
       FindingCode::kPendingWork, nullptr, "", ""},
      {"an unfinished user purge",
       [] {
         writeFile("AMAINT.PND", "user purge\r\nend\r\n");
         writeFile("AMAST.NEW", kAnn);
       },
       FindingCode::kPendingWork,
       // The compaction done afresh from AMAST.DAT: AMY, marked deleted, goes.
       [](Files& files) {
         files["AMAST.DAT"] = kAnn + testing::kBob + testing::kZed;
         files["AMINDEX.A"] = entryBytes(1, "ANN");
       },
       "", ""},
      {"every kind at once",
       [&] {
         writeFile("AMAST.DAT", readFile("AMAST.DAT") + "xyz");
         fs::remove("AMINDEX");
         patch("AMSG.DAT", 80, odd);
         writeFile("AMSG.DAT", readFile("AMSG.DAT") + "zz");
       },
       FindingCode::kUserFilePiece, k1CutShort, odd + kMessageK1.substr(85) + "zz", "xyz"},
  };
  for (const Case& c : mends) {
    SCOPED_TRACE(c.what);
    const Files damaged = damagedDoor(c.damage, c.code, true);

    const integrity::RepairOutcome planned = repair(true);
    EXPECT_EQ(testing::directoryContents(), damaged) << "the dry run wrote";
    const integrity::RepairOutcome done = repair();
    EXPECT_EQ(done.status, 0) << listed(done.report);
    EXPECT_TRUE(done.report.findings.empty()) << listed(done.report);
    EXPECT_FALSE(done.report.repairs.empty());
    if (!fs::exists("AMAINT.PND") && c.code != FindingCode::kPendingWork &&
        c.code != FindingCode::kWorkFileLeft) {
      EXPECT_EQ(filesRepaired(planned.report), filesRepaired(done.report));
    }
    Files expected = sound;
    if (c.expected) {
      c.expected(expected);
    }
    EXPECT_EQ(testing::dataFileContents(), expected);
    EXPECT_EQ(takenOutOf("AMSG.DAT"), c.takenOutOfStore);
    EXPECT_EQ(takenOutOf("AMAST.DAT"), c.takenOutOfUsers);
    // The files it replaced, as they were, are the newest backups (a change an interrupted run
    // left was backed up by that run).
    for (const char* name : {"AMSG.DAT", "AMSG.INX", "AMAST.DAT"}) {
      if (c.code == FindingCode::kPendingWork) {
        break;
      }
      if (damaged.contains(name) && expected[name] != damaged.at(name)) {
        EXPECT_EQ(readFile(std::string("AMBACKUP/") + name), damaged.at(name)) << name;
      }
    }
    EXPECT_TRUE(integrity::checkDoorDirectory(kOptions).findings.empty());
    EXPECT_NO_THROW(batchRun());
  }
}

TEST_F(Repair, LeavesWhatItCannotMendWithoutGuessingAndSaysSo) {
  struct Case {
    const char* what;
    std::function<void()> damage;
    FindingCode code;
  } const cases[] = {
      {"no user master file", [] { fs::remove("AMAST.DAT"); }, FindingCode::kUserFileMissing},
      {"a blank last visit", [] { patch("AMAST.DAT", 387 + 62, std::string(10, ' ')); },
       FindingCode::kLastVisitNotADate},
      {"a lower-case deletion mark", [] { patch("AMAST.DAT", 387 + 362, "y"); },
       FindingCode::kOddDeletionMark},
      {"a message dated on no day", [] { patch("AMSG.DAT", 4 * 80 + 70, "02-30-1992"); },
       FindingCode::kMessageDateNotADate},
      {"a store missing beside its index", [] { fs::remove("AMSG.DAT"); },
       FindingCode::kStoreMissing},
      {"a work file without its target",
       [] {
         writeFile("AMAST.NEW", kAnn);
         fs::remove("AMAST.DAT");
       },
       FindingCode::kUserFileMissing},
      {"a message purge marker whose new store is gone",
       [] {
         writeFile("AMAINT.PND",
                   "message purge\r\nAMSG.DAT 1 2 3 4.5\r\nAMSG.INX 1 2 3 4.5\r\nAMSG.NEW 1 2 3 "
                   "4.5\r\nend\r\n");
       },
       FindingCode::kRecoveryStops},
      {"a user master file that is a link, and a damaged store",
       [] {
         fs::rename("AMAST.DAT", "elsewhere");
         fs::create_symlink("elsewhere", "AMAST.DAT");
         patch("AMSG.DAT", 80, "99999");
       },
       FindingCode::kNotARegularFile},
      {"two spellings of the store", [] { writeFile("amsg.dat", kStore); },
       FindingCode::kAmbiguousName},
      {"a user master file of the old layout",
       [] { writeFile("AMAST.DAT", std::string(165 * 3, 'x')); }, FindingCode::kUserFileOldLayout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Files damaged = damagedDoor(c.damage, c.code, false);
    const integrity::RepairOutcome done = repair();
    // Damage left ends the repair with 65; notices left (what the door lives with) with 0.
    EXPECT_EQ(done.status,
              integrity::findingKind(c.code).severity == integrity::Severity::kDamage ? 65 : 0)
        << listed(done.report);
    EXPECT_TRUE(done.report.repairs.empty()) << done.report.repairs.front().action;
    EXPECT_EQ(testing::directoryContents(), damaged);
  }
}

TEST_F(Repair, ChangesNothingInASoundFolder) {
  const Files before = testing::directoryContents();
  const integrity::RepairOutcome done = repair();
  EXPECT_EQ(done.status, 0) << listed(done.report);
  EXPECT_TRUE(done.report.repairs.empty());
  EXPECT_EQ(testing::directoryContents(), before);
}

TEST_F(Repair, WaitsForNoOneAndWritesNothingWhileAnotherProgramHoldsTheRunLock) {
  patch("AMSG.DAT", 80, "99999");
  const Files before = testing::directoryContents();
  // The child says on a pipe that it holds the lock.
  int held[2];
  ASSERT_EQ(::pipe(held), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(held[0]);
    const RunLock lock = RunLock::take();
    (void)!::write(held[1], "L", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(held[1]);
  pollfd said{held[0], POLLIN, 0};
  char byte = 0;
  EXPECT_TRUE(::poll(&said, 1, 10000) == 1 && ::read(held[0], &byte, 1) == 1)
      << "the child never took the run lock";
  ::close(held[0]);
  EXPECT_TRUE(runLockIsHeld());
  try {
    repair();
    ADD_FAILURE() << "the repair ran beside another program";
  } catch (const std::exception& failure) {
    EXPECT_EQ(exitStatusFor(failure), 75);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(testing::directoryContents(), before);
}

}  // namespace
}  // namespace amorada

namespace amorada {
namespace {

TEST_F(Repair, GivesADoorFileTheDoorsOwnerGroupAndPermissions) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "only root can give a file away";
  }
  // The door's files belong to the door's user, but for one a root run left root's alone.
  for (const auto& entry : fs::directory_iterator(".")) {
    ASSERT_EQ(::chown(entry.path().c_str(), 12345, 12345), 0);
    ASSERT_EQ(::chmod(entry.path().c_str(), 0660), 0);
  }
  ASSERT_EQ(::chown("AMINDEX.B", 0, 0), 0);
  ASSERT_EQ(::chmod("AMINDEX.B", 0600), 0);
  const Report found = integrity::checkDoorDirectory(kOptions);
  ASSERT_EQ(found.findings.size(), 1u) << listed(found);
  EXPECT_EQ(found.findings[0].code, FindingCode::kDoorAccess);

  const integrity::RepairOutcome done = repair();
  EXPECT_EQ(done.status, 0) << listed(done.report);
  EXPECT_EQ(filesRepaired(done.report), std::set<std::string>{"AMINDEX.B"});
  struct stat status {};
  ASSERT_EQ(::stat("AMINDEX.B", &status), 0);
  EXPECT_EQ(status.st_uid, 12345u);
  EXPECT_EQ(status.st_gid, 12345u);
  EXPECT_EQ(status.st_mode & 07777, 0660u);
}

// Someone who may write in the folder links a file from elsewhere under a door name, with just
// the damage that makes the repair act on that name: the repair cuts nothing, copies nothing
// into AMBACKUP and gives nothing the door's owner or permissions. The other file keeps its
// bytes, owner and mode.
TEST_F(Repair, NeverCutsCopiesOrGivesAwayAFileLinkedFromElsewhere) {
  const bool root = ::geteuid() == 0;
  struct Attack {
    const char* name;  // the door name the other file is linked under
    std::function<void()> damage;
  } const attacks[] = {
      {"AMAST.DAT", [] { writeFile("AMAST.DAT", readFile("AMAST.DAT") + "xyz"); }},
      {"AMSG.DAT", [] { writeFile("AMSG.DAT", readFile("AMSG.DAT") + "zz"); }},
      {"AMAINT.ERR", [] { writeFile("AMAINT.ERR", "a line of the log\r\n"); }},
  };
  for (const Attack& attack : attacks) {
    SCOPED_TRACE(attack.name);
    testing::writeSoundDoor();
    attack.damage();
    if (root) {
      // The door's user owns its folder and files; the file from elsewhere stays root's.
      for (const auto& entry : fs::directory_iterator(".")) {
        ASSERT_EQ(::chown(entry.path().c_str(), 12345, 12345), 0);
        ASSERT_EQ(::chmod(entry.path().c_str(), 0660), 0);
      }
      ASSERT_EQ(::chown(".", 12345, 12345), 0);
    }
    fs::create_directory("elsewhere");
    ASSERT_EQ(::rename(attack.name, "elsewhere/victim"), 0);
    ASSERT_EQ(::chown("elsewhere/victim", ::geteuid(), ::getegid()), 0);
    ASSERT_EQ(::chmod("elsewhere/victim", 0400), 0);
    ASSERT_EQ(::link("elsewhere/victim", attack.name), 0);
    struct stat before {};
    ASSERT_EQ(::stat("elsewhere/victim", &before), 0);
    const std::string bytes = readFile("elsewhere/victim");

    const integrity::RepairOutcome done = repair();
    EXPECT_NE(done.status, 0) << listed(done.report);
    struct stat after {};
    ASSERT_EQ(::stat("elsewhere/victim", &after), 0);
    EXPECT_TRUE(readFile("elsewhere/victim") == bytes) << "its bytes changed";
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    EXPECT_EQ(takenOutOf(attack.name), "");
    EXPECT_FALSE(fs::exists(std::string("AMBACKUP/") + attack.name));
    EXPECT_TRUE(filesRepaired(done.report).empty()) << listed(done.report);
  }
}

// A folder on a file system that makes no hard links and keeps no owners or permissions (FAT):
// every link fails with one of the errors such a file system gives, every fchown and fchmod with
// EPERM. The repair mends what it mends elsewhere, keeps the replaced files in AMBACKUP as copies
// of their old bytes, what it takes out once, and warns once.
TEST_F(Repair, MendsAFolderWhereNoLinkCanBeMadeNorOwnerGiven) {
  const auto damage = [] {
    testing::writeSoundDoor();
    writeFile("AMAST.DAT", readFile("AMAST.DAT") + "xyz");
    fs::remove("AMINDEX");
    patch("AMSG.DAT", 80, "99999");
  };
  damage();
  ASSERT_EQ(repair().status, 0);
  const Files mended = testing::dataFileContents();
  const std::string takenOut = takenOutOf("AMSG.DAT");
  ASSERT_FALSE(takenOut.empty());

  for (const int linkError : {EPERM, EXDEV, ENOTSUP, EOPNOTSUPP, EMLINK, ENOSYS}) {
    SCOPED_TRACE(std::strerror(linkError));
    damage();
    const Files damaged = testing::dataFileContents();
    fault_injection::failEveryOperationNamed("link", linkError);
    fault_injection::failEveryOperationNamed("chown", EPERM);
    fault_injection::failEveryOperationNamed("chmod", EPERM);
    fault_injection::failOperation(0, 0);  // counts the failures from here
    const integrity::RepairOutcome outcome = repair();
    const auto failures = fault_injection::injectedFailures();
    for (const char* call : {"link", "chown", "chmod"}) {
      fault_injection::failEveryOperationNamed(call, 0);
    }
    EXPECT_EQ(outcome.status, 0) << listed(outcome.report) << "\n" << outcome.failure;
    EXPECT_TRUE(std::any_of(failures.begin(), failures.end(),
                            [](const auto& failure) { return failure.operation == "link"; }));
    EXPECT_EQ(testing::dataFileContents(), mended);
    EXPECT_EQ(takenOutOf("AMSG.DAT"), takenOut);
    // The files replaced, as they stood before, under their own names in AMBACKUP.
    for (const char* name : {"AMSG.DAT", "AMSG.INX", "AMINDEX.A", "AMINDEX.B"}) {
      EXPECT_EQ(readFile(std::string("AMBACKUP/") + name), damaged.at(name)) << name;
    }
    const std::vector<std::string> warnings = takeFileWarnings();
    ASSERT_EQ(warnings.size(), 1u) << warnings.front() << "\n" << warnings.back();
    EXPECT_NE(warnings.front().find("keeps no owners or permissions"), std::string::npos);
  }
}

// The text of every change a repair reports, one a line.
std::string actionsOf(const Report& report) {
  std::string text;
  for (const auto& change : report.repairs) {
    text += change.file + ": " + change.action + "\n";
  }
  return text;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A store cut in the middle of its last message, the record before it whole, and an index that
// names that message as it stood and one more past the end: the repair says which message is
// shorter than its line said and which lines went and came, the dry run the same with "would",
// the JSON the same as the text.
TEST_F(Repair, TellsTheMessageItShortenedAndTheIndexLinesItDropped) {
  // The sound door's store: K1 at records 1-3, K4 (marked by the door) at 4, K5 at 5-6.
  writeFile("AMSG.DAT", kStore.substr(0, 5 * 80 + 40));
  writeFile("AMSG.INX", kIndex + " 7 , 9 ,K7        \r\n");
  const std::string oldIndex = readFile("AMSG.INX");
  const std::string store =
      "AMSG.DAT: the piece of 40 bytes after the last whole record moved into "
      "AMBACKUP/AMSG.DAT.TAKEN-OUT-";
  const std::string counts =
      ", bytes unchanged; 3 messages kept in their order: 2 whole, 1 shorter than the index "
      "said (below); the old AMSG.DAT kept in AMBACKUP/AMSG.DAT\n";
  const std::string shortened =
      "AMSG.DAT: message at records 5-6 (key K5) now 5: 1 record taken out\n";
  const std::string index =
      "AMSG.INX: written again from AMSG.DAT: 3 entries; 2 lines dropped (5-6 K5, 7-9 K7), 1 "
      "added (5 K5); the door's removal mark kept on 1 message; the old index kept in "
      "AMBACKUP/AMSG.INX\n";
  for (const bool dryRun : {true, false}) {
    SCOPED_TRACE(dryRun ? "dry run" : "repair");
    const integrity::RepairOutcome done = repair(dryRun);
    EXPECT_EQ(done.status, dryRun ? 65 : 0) << listed(done.report);
    const std::string actions = actionsOf(done.report);
    EXPECT_TRUE(contains(actions, store)) << actions;
    EXPECT_TRUE(contains(actions, counts)) << actions;
    EXPECT_TRUE(contains(actions, shortened)) << actions;
    EXPECT_TRUE(contains(actions, index)) << actions;
    const std::string text = integrity::textReport(done.report, done.status);
    const std::string said = dryRun ? "  would repair: " : "  repaired: ";
    EXPECT_TRUE(contains(text, said + shortened)) << text;
    EXPECT_TRUE(contains(text, said + index)) << text;
    const std::string json = integrity::jsonReport(done.report, done.status);
    EXPECT_TRUE(contains(json,
                         "{\"file\":\"AMSG.DAT\",\"action\":\"message at records 5-6 (key "
                         "K5) now 5: 1 record taken out\"}"))
        << json;
    EXPECT_TRUE(contains(json, "2 lines dropped (5-6 K5, 7-9 K7), 1 added (5 K5)")) << json;
  }
  EXPECT_EQ(readFile("AMBACKUP/AMSG.INX"), oldIndex);
}

// A repair names a backup in AMBACKUP only where it kept one: with AMORADA_BACKUPS=0 it keeps
// none and says none, with backups on it names each and each is there.
TEST_F(Repair, SaysABackupWasKeptOnlyWhenOneWas) {
  struct Case {
    const char* what;
    std::function<void()> damage;
    std::vector<std::string> kept;  // in AMBACKUP with backups on, and named in the report
  } const cases[] = {
      {"a piece at the end of AMAST.DAT",
       [] { writeFile("AMAST.DAT", readFile("AMAST.DAT") + "xyz"); },
       {"AMBACKUP/AMAST.DAT"}},
      {"an index file missing", [] { fs::remove("AMINDEX"); }, {"AMBACKUP/AMINDEX.A"}},
      {"an index that does not match the store",
       [] { writeFile("AMSG.INX", " 1 , 3 ,K1        \r\n 4 , 6 ,K4        \r\n"); },
       {"AMBACKUP/AMSG.INX"}},
      {"a damaged record in the store",
       [] { patch("AMSG.DAT", 80, "99999"); },
       {"AMBACKUP/AMSG.DAT", "AMBACKUP/AMSG.INX"}},
  };
  const char* const was = std::getenv(kBackupGenerationsVariable);
  const std::optional<std::string> previous = was ? std::optional<std::string>(was) : std::nullopt;
  for (const char* generations : {"0", "7"}) {
    ::setenv(kBackupGenerationsVariable, generations, 1);
    const bool keeps = std::string(generations) != "0";
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", AMORADA_BACKUPS=" + generations);
      testing::writeSoundDoor();
      c.damage();
      const integrity::RepairOutcome done = repair();
      EXPECT_EQ(done.status, 0) << listed(done.report);
      const std::string actions = actionsOf(done.report);
      EXPECT_EQ(contains(actions, "kept in AMBACKUP"), keeps) << actions;
      for (const std::string& name : c.kept) {
        const bool named = contains(actions, name + "\n") || contains(actions, name + ",") ||
                           contains(actions, name + ")") || contains(actions, name + ";");
        EXPECT_EQ(named, keeps) << actions;
        EXPECT_EQ(fs::exists(name), keeps) << name;
      }
      if (!keeps && fs::is_directory("AMBACKUP")) {
        for (const auto& entry : fs::directory_iterator("AMBACKUP")) {
          EXPECT_TRUE(contains(entry.path().filename().string(), ".TAKEN-OUT-"))
              << entry.path() << " kept with backups turned off";
        }
      }
    }
  }
  if (previous) {
    ::setenv(kBackupGenerationsVariable, previous->c_str(), 1);
  } else {
    ::unsetenv(kBackupGenerationsVariable);
  }
}

// AMSG.DAT left as root's, 0600, by a root run, and the repair run as the door's user: the
// finding on its access is not marked repairable (that user cannot give it back), the repair
// names the file it cannot read and says to run it as root or which chown and chmod to run, and
// the message figures are unreadable rather than 0. A repair started as root (which gives root's
// files to the folder's owner first) still calls the finding repairable.
TEST_F(Repair, TellsWhichFileItCannotReadAndThatRootMustRunIt) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "only root can make AMSG.DAT root's and then become the door's user";
  }
  constexpr uid_t kDoor = 12345;
  for (const auto& entry : fs::directory_iterator(".")) {
    ASSERT_EQ(::chown(entry.path().c_str(), kDoor, kDoor), 0);
    ASSERT_EQ(::chmod(entry.path().c_str(), 0660), 0);
  }
  ASSERT_EQ(::chown(".", kDoor, kDoor), 0);
  ASSERT_EQ(::chown("AMSG.DAT", 0, 0), 0);
  ASSERT_EQ(::chmod("AMSG.DAT", 0600), 0);
  const std::string storeBytes = readFile("AMSG.DAT");

  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe[0]);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kDoor, kDoor, kDoor) != 0 ||
        ::setresuid(kDoor, kDoor, kDoor) != 0) {
      ::_exit(3);
    }
    std::string out;
    try {
      CheckOptions startedAsRoot = kOptions;
      startedAsRoot.rootHandsOver = true;
      for (const auto& finding : integrity::checkDoorDirectory(startedAsRoot).findings) {
        if (finding.code == FindingCode::kDoorAccess && finding.repairable()) {
          out += "repairable when started as root\n";
        }
      }
      const integrity::RepairOutcome done = repair();
      out += "status " + std::to_string(done.status) + "\n" +
             integrity::textReport(done.report, done.status) +
             integrity::jsonReport(done.report, done.status);
    } catch (const std::exception& failure) {
      out += std::string("threw: ") + failure.what();
    }
    const bool written =
        ::write(pipe[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
    ::_exit(written ? 0 : 4);
  }
  ::close(pipe[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) {
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe[0]);
  int waited = 0;
  ASSERT_EQ(::waitpid(child, &waited, 0), child);
  ASSERT_TRUE(WIFEXITED(waited) && WEXITSTATUS(waited) == 0) << out;

  EXPECT_TRUE(contains(out, "repairable when started as root\n")) << out;
  EXPECT_TRUE(contains(out, "status 74\n")) << out;
  EXPECT_TRUE(contains(out,
                       "  note: nothing was repaired: AMSG.DAT could not be read by user 12345: it "
                       "belongs to root:root with permissions 0600; run \"amcheck --repair\" as "
                       "root, which gives the door's files a root run left as root's to the "
                       "folder's owner, or run as root: chown 12345:12345 AMSG.DAT && chmod 0660 "
                       "AMSG.DAT\n"))
      << out;
  // The line of the finding on AMSG.DAT's access, not marked repairable.
  const std::size_t access = out.find("  damage: AMSG.DAT: the door's user");
  ASSERT_NE(access, std::string::npos) << out;
  const std::string accessLine = out.substr(access, out.find('\n', access) - access);
  EXPECT_FALSE(contains(accessLine, "[repairable]")) << accessLine;
  EXPECT_TRUE(contains(out, "\nMessages: unreadable")) << out;
  EXPECT_TRUE(contains(out, "\"messages\":{\"total\":null,\"markedForRemoval\":null")) << out;
  EXPECT_FALSE(contains(out, "\"repairable\":true")) << out;
  struct stat status {};
  ASSERT_EQ(::stat("AMSG.DAT", &status), 0);
  EXPECT_EQ(status.st_uid, 0u);
  EXPECT_EQ(readFile("AMSG.DAT"), storeBytes);
}

}  // namespace
}  // namespace amorada
