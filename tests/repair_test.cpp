// amcheck --repair over each kind of damage amcheck knows: what it mends (status 0, the folder
// sound afterwards and a batch run ending 0; every sound record kept byte for byte; everything
// taken out kept under AMBACKUP) and what it only reports (status 65 for damage, 0 for notices,
// not a byte changed). Its dry run writes nothing and plans the very changes the repair makes.
#include "integrity_check/repair.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "maintenance/main_menu.h"
#include "maintenance/message_store.h"
#include "maintenance/start_up.h"
#include "shared/failure_status.h"
#include "shared/fault_injection.h"
#include "shared/run_lock.h"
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

const CheckOptions kOptions{.today = [] { return std::string(testing::kCheckToday); },
                            .messageDayLimitText = std::nullopt,
                            .userDayLimitText = std::nullopt,
                            .holdsRunLock = false};

integrity::RepairOutcome repair(bool dryRun = false) {
  return integrity::repairDoorDirectory(kOptions, dryRun);
}

std::string listed(const Report& report) {
  std::string text;
  for (const auto& finding : report.findings) {
    text += "\n  " + std::string(findingKind(finding.code).id) + " " + finding.file + ": " +
            finding.problem;
  }
  for (const auto& note : report.notes) {
    text += "\n  note: " + note;
  }
  return text;
}

std::set<std::string> filesRepaired(const Report& report) {
  std::set<std::string> files;
  for (const auto& change : report.repairs) {
    files.insert(change.file);
  }
  return files;
}

// What a repair took out of `name`, from AMBACKUP/NAME.TAKEN-OUT-*; empty when nothing.
std::string takenOutOf(const std::string& name) {
  std::string bytes;
  if (!fs::is_directory("AMBACKUP")) {
    return bytes;
  }
  for (const auto& entry : fs::directory_iterator("AMBACKUP")) {
    if (entry.path().filename().string().starts_with(name + ".TAKEN-OUT-")) {
      bytes += readFile(entry.path());
    }
  }
  return bytes;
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

class Repair : public testing::InTemporaryDirectory {
 protected:
  void SetUp() override {
    InTemporaryDirectory::SetUp();
    testing::writeSoundDoor();
  }
};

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
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const RunLock lock = RunLock::take();
    ::pause();
    ::_exit(0);
  }
  for (int i = 0; i < 200 && !runLockIsHeld(); ++i) {
    ::usleep(10000);
  }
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

// Every file operation of a repair made to fail in turn: the folder is left as it was or with
// whole steps done, nothing damaged is lost, and the next repair ends with the folder sound and
// the same files as a repair that never failed.
TEST_F(Repair, ARepairThatFailsAnywhereLosesNothingAndTheNextOneFinishes) {
  const auto damage = [] {
    testing::writeSoundDoor();
    writeFile("AMAST.DAT", readFile("AMAST.DAT") + "xyz");
    fs::remove("AMINDEX");
    patch("AMSG.DAT", 80, "99999");
    writeFile("AMSG.DAT", readFile("AMSG.DAT") + "zz");
  };
  damage();
  const std::string damagedStore = readFile("AMSG.DAT");
  ASSERT_EQ(repair().status, 0);
  const Files mended = testing::dataFileContents();
  const std::string takenOut = takenOutOf("AMSG.DAT");

  for (long n = 1;; ++n) {
    SCOPED_TRACE("operation " + std::to_string(n) + " fails");
    damage();
    fault_injection::failOperation(n, EIO);
    integrity::RepairOutcome failed;
    bool threw = false;
    try {
      failed = repair();
    } catch (const std::exception&) {
      threw = true;  // a check that could not read a file: before anything was written
    }
    const bool reached = fault_injection::injectedFailure().has_value();
    fault_injection::failOperation(0, 0);
    if (!reached) {
      EXPECT_EQ(failed.status, 0);
      break;
    }
    EXPECT_TRUE(threw || failed.status != 0);
    // The damaged message is in the store still, or kept in AMBACKUP.
    const std::string store = readFile("AMSG.DAT");
    EXPECT_TRUE(store == damagedStore || takenOutOf("AMSG.DAT").find(takenOut) != std::string::npos)
        << "a damaged message was lost";
    const integrity::RepairOutcome next = repair();
    EXPECT_EQ(next.status, 0) << listed(next.report);
    EXPECT_EQ(testing::dataFileContents(), mended);
    EXPECT_NE(takenOutOf("AMSG.DAT").find(takenOut), std::string::npos);
  }
}

}  // namespace
}  // namespace amorada
