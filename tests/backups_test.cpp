#include "door/backups.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "amaint/main_menu.h"
#include "amaint/start_up.h"
#include "door/message_store.h"
#include "door/run_state.h"
#include "shared/console.h"
#include "shared/descriptor.h"
#include "shared/fault_injection.h"
#include "shared/file_error.h"
#include "tests/backups_support.h"
#include "tests/test_support.h"

namespace amorada {
namespace {

namespace fs = std::filesystem;
using backups_tests::Backups;
using backups_tests::BackupVariable;
using backups_tests::CutShort;
using testing::dataFileContents;
using testing::directoryContents;
using testing::headerRecord;
using testing::localMoment;
using testing::makeUser;
using testing::readFile;
using testing::userFileBytes;
using testing::writeFile;

constexpr CutShort kCutsShort[] = {
    {"link", "AMBACKUP/AMSG.DAT.NEW", 1, "the message purge keeps its first backup"},
    {"rename", "AMSG.NEW", 1, "the message purge is recorded, its store not in place"},
    {"rename", "AMBACKUP/AMAST.DAT.NEW", 1, "AMAST.DAT is copied, the copy not in place"},
    {"write", "AMAST.DAT", 1, "the copy is in place, no mark written"},
    {"open", "AMAST.NEW", 1, "the marks are written, the compaction begins"},
    {"write", "AMAINT.PND", 2, "the compaction's record is written"},
    {"rename", "AMAST.NEW", 1, "the compaction is recorded, not in place"},
    {"delete", "AMINDEX.A", 1, "AMAST.DAT is compacted, the index files not written"},
};

// The earlier nights' backups of the three files: NAME to NAME.6, each telling which night.
void keepEarlierNights() {
  fs::create_directory(kBackupFolderName);
  for (const char* name : {"AMAST.DAT", "AMSG.DAT", "AMSG.INX"}) {
    for (int generation = 0; generation < 7; ++generation) {
      writeFile(
          std::string("AMBACKUP/") + generationName(name, generation),
          std::string(name) + " as it stood " + std::to_string(generation + 1) + " nights back");
    }
  }
}

// What a night leaves in AMBACKUP, from the files as it found them and the backups it found:
// NAME the file as found, NAME.1 to NAME.6 the NAME to NAME.5 before; the NAME.6 before is gone.
std::map<std::string, std::string> keptByANight(const std::map<std::string, std::string>& found,
                                                const std::map<std::string, std::string>& before) {
  std::map<std::string, std::string> after;
  for (const std::string name : {"AMAST.DAT", "AMSG.DAT", "AMSG.INX"}) {
    after["AMBACKUP/" + name] = found.at(name);
    for (int generation = 1; generation < 7; ++generation) {
      after["AMBACKUP/" + generationName(name, generation)] =
          before.at("AMBACKUP/" + generationName(name, generation - 1));
    }
  }
  return after;
}

TEST_F(Backups, EightNightsKeepSevenGenerationsAndANightThatChangesNothingKeepsThem) {
  const BackupVariable unset(nullptr);
  std::map<std::string, std::vector<std::string>> before;  // each file as each night found it
  for (int n = 1; n <= 8; ++n) {
    SCOPED_TRACE(n);
    doorDayBefore(n);
    // The door last wrote them at 03:00 on the n-th: the date each backup carries.
    const timespec written[2] = {{localMoment(2026, 12, n, 3, 0, 0), 0},
                                 {localMoment(2026, 12, n, 3, 0, 0), 0}};
    for (const char* name : {"AMAST.DAT", "AMSG.DAT", "AMSG.INX"}) {
      before[name].insert(before[name].begin(), readFile(name));
      ASSERT_EQ(::utimensat(AT_FDCWD, name, written, 0), 0);
    }
    night();
    ASSERT_NE(readFile("AMAST.DAT"), before["AMAST.DAT"].front()) << "the night changed nothing";
  }
  // NAME is the eighth night's, NAME.6 the second's; the first night's is gone.
  std::map<std::string, std::string> expected;
  for (const auto& [name, nights] : before) {
    for (int generation = 0; generation < 7; ++generation) {
      expected[std::string("AMBACKUP/") + generationName(name, generation)] =
          nights[static_cast<std::size_t>(generation)];
    }
  }
  auto files = directoryContents();
  std::erase_if(files, [](const auto& file) { return !file.first.starts_with("AMBACKUP/"); });
  EXPECT_EQ(files, expected);
  for (const auto& [name, contents] : files) {
    struct stat status {};
    ASSERT_EQ(::stat(name.c_str(), &status), 0);
    const int generation = name.back() >= '1' && name.back() <= '6' ? name.back() - '0' : 0;
    EXPECT_EQ(status.st_mtim.tv_sec, localMoment(2026, 12, 8 - generation, 3, 0, 0)) << name;
    std::printf("  %-20s %5lld bytes  mtime %lld.%09ld\n", name.c_str(),
                static_cast<long long>(status.st_size),
                static_cast<long long>(status.st_mtim.tv_sec), status.st_mtim.tv_nsec);
  }

  // A night with nothing to remove: the files and their backups stay as they are, to the inode.
  const auto snapshot = [] {
    std::map<std::string, std::tuple<ino_t, long, long>> stats;
    for (const auto& entry : fs::directory_iterator(kBackupFolderName)) {
      struct stat status {};
      EXPECT_EQ(::lstat(entry.path().c_str(), &status), 0);
      stats[entry.path().string()] = {status.st_ino, status.st_mtim.tv_sec, status.st_mtim.tv_nsec};
    }
    return stats;
  };
  const auto backupsBefore = snapshot();
  const auto doorBefore = directoryContents();
  night();
  EXPECT_EQ(snapshot(), backupsBefore);
  EXPECT_EQ(directoryContents(), doorBefore);
}

// A night cut short after it began changing the files, then the night's next run on the same
// date: AMBACKUP holds what one whole night leaves, one new generation of each file (the file as
// it stood before the night's first change) and the earlier nights' moved down by one, none
// pushed out further. The next night keeps its own generation, as every night does.
TEST_F(Backups, ANightCutShortAndRunAgainKeepsOneGenerationOfEachFile) {
  const BackupVariable unset(nullptr);
  const auto freshDoor = [] {
    testing::emptyCurrentDirectory();
    doorDayBefore(1);
    keepEarlierNights();
  };
  freshDoor();
  const auto firstNight = keptByANight(dataFileContents(), backups());
  night();
  ASSERT_EQ(backups(), firstNight);
  const auto whole = dataFileContents();

  for (const CutShort& cut : kCutsShort) {
    SCOPED_TRACE(cut.when);
    const long at = operationAt(cut, freshDoor);
    ASSERT_GT(at, 0) << "never came to " << cut.operation << " " << cut.file;
    freshDoor();
    fault_injection::failOperationsFrom(at, EIO);
    EXPECT_NE(runOn("06-15-1992"), 0);
    EXPECT_TRUE(fault_injection::injectedFailure().has_value());
    fault_injection::failOperation(0, 0);

    night();
    EXPECT_EQ(backups(), firstNight);
    EXPECT_EQ(dataFileContents(), whole);

    doorDayBefore(2);
    const auto secondNight = keptByANight(dataFileContents(), backups());
    ASSERT_EQ(runOn("06-16-1992"), 0);
    EXPECT_EQ(backups(), secondNight);
  }
}

// A night cut short after it marked users, and no run again until the next night: that night
// keeps a new generation, AMAST.DAT as it found it (the marks of the night before in it).
TEST_F(Backups, ANightCutShortAfterItsMarksAndTheNextNightKeepTwoGenerations) {
  const BackupVariable unset(nullptr);
  const auto freshDoor = [] {
    testing::emptyCurrentDirectory();
    doorDayBefore(1);
    writeGenerations({"two nights back"});
  };
  const CutShort compaction = {"open", "AMAST.NEW", 1, "the compaction begins"};
  const long at = operationAt(compaction, freshDoor);
  ASSERT_GT(at, 0);
  freshDoor();
  const std::string untouched = readFile("AMAST.DAT");
  fault_injection::failOperationsFrom(at, EIO);
  EXPECT_NE(runOn("06-15-1992"), 0);
  fault_injection::failOperation(0, 0);
  const std::string marked = readFile("AMAST.DAT");
  ASSERT_NE(marked, untouched) << "no user was marked";
  EXPECT_EQ(generations(), (std::vector<std::string>{untouched, "two nights back"}));

  ASSERT_EQ(runOn("06-16-1992"), 0);
  EXPECT_EQ(generations(), (std::vector<std::string>{marked, untouched, "two nights back"}));
}

// The night's copy is taken as the night's backup only while its record names it whole, for the
// same date: whatever else is found, a new generation is kept, as losing one costs less than a
// night without its own.
TEST_F(Backups, OnlyTheRecordedCopyOfTheSameNightStandsForTheNightsBackup) {
  const BackupVariable unset(nullptr);
  struct Case {
    const char* what;
    std::function<void()> meanwhile;  // after the copy and the marks, before the next backup
    const char* night;
    bool keepsAnother;
  };
  const std::string record = std::string("AMBACKUP/AMAST.DAT") + kNightsCopySuffix;
  const Case cases[] = {
      {"the same night", [] {}, "06-15-1992", false},
      {"the next night", [] {}, "06-16-1992", true},
      {"the change was recorded", [] { closeNightsCopy("AMAST.DAT"); }, "06-15-1992", true},
      {"the record cut short", [&] { fs::resize_file(record, fs::file_size(record) / 2); },
       "06-15-1992", true},
      {"the copy put back by hand",
       [] {
         const std::string copy = readFile("AMBACKUP/AMAST.DAT");
         fs::remove("AMBACKUP/AMAST.DAT");
         writeFile("AMBACKUP/AMAST.DAT", copy);
       },
       "06-15-1992", true},
      {"a backup kept by another program, then more marks",
       [] {
         keepBackup("AMAST.DAT", BackupKind::kCopy);
         writeFile("AMAST.DAT", "marked more");
       },
       "06-15-1992", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(kBackupFolderName);
    writeGenerations({"earlier"});
    writeFile("AMAST.DAT", "before the night");
    ASSERT_TRUE(
        keepNightsBackup("AMAST.DAT", BackupKind::kCopy, [] { return std::string("06-15-1992"); }));
    writeFile("AMAST.DAT", "marked");
    c.meanwhile();
    std::vector<std::string> expected = generations();
    if (c.keepsAnother) {
      expected.insert(expected.begin(), readFile("AMAST.DAT"));
    }
    EXPECT_TRUE(keepNightsBackup("AMAST.DAT", BackupKind::kCopy, [&] { return c.night; }));
    EXPECT_EQ(generations(), expected);
  }
}

TEST_F(Backups, TheNumberKeptComesFromTheEnvironment) {
  const std::vector<std::string> seven = {"g0", "g1", "g2", "g3", "g4", "g5", "g6"};
  struct Case {
    const char* value;  // nullptr: not set
    std::vector<std::string> existing;
    std::vector<std::string> kept;
    bool warned;
  };
  const Case cases[] = {
      {nullptr, seven, {"new", "g0", "g1", "g2", "g3", "g4", "g5"}, false},
      {nullptr, {"g0", "g1"}, {"new", "g0", "g1"}, false},
      {"7", {}, {"new"}, false},
      {"0", {}, {}, false},
      {"0", {"g0"}, {"g0"}, false},  // turned off: what was kept stays
      {"1", {"g0", "g1"}, {"new"}, false},
      {"3", seven, {"new", "g0", "g1"}, false},
      {"12", seven, {"new", "g0", "g1", "g2", "g3", "g4", "g5", "g6"}, false},
      {"seven", {"g0"}, {"new", "g0"}, true},
      {"-1", {}, {"new"}, true},
      {"100", {}, {"new"}, true},
      {"", {}, {"new"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "(not set)" : c.value);
    const BackupVariable variable(c.value);
    fs::remove_all(kBackupFolderName);
    if (!c.existing.empty()) {
      writeGenerations(c.existing);
    }
    writeFile("AMAST.DAT", "new");
    EXPECT_EQ(keepBackup("AMAST.DAT", BackupKind::kCopy), c.value == nullptr || *c.value != '0');
    EXPECT_EQ(generations(), c.kept);
    EXPECT_FALSE(fs::exists("AMBACKUP/AMAST.DAT." +
                            std::to_string(std::max<std::size_t>(c.kept.size(), 1))));
    const std::vector<std::string> warnings = takeFileWarnings();
    EXPECT_EQ(warnings.size(), c.warned ? 1u : 0u);
    if (c.warned) {
      EXPECT_NE(warnings[0].find("AMORADA_BACKUPS="), std::string::npos) << warnings[0];
      EXPECT_NE(warnings[0].find("7 are kept"), std::string::npos) << warnings[0];
    }
  }
}

// A root run from a crontab with umask 077, in a door whose files belong to the door's user:
// every file the run makes, replaces or keeps, whenever it is looked at during the run, is the
// door's user's and group's, with AMAST.DAT's permissions (AMBACKUP readable, not writable, by
// the group).
TEST_F(Backups, ARootRunWithUmask077LeavesEveryFileToTheDoorsUser) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "giving files to another user needs root";
  }
  constexpr uid_t kDoor = 12345;
  const BackupVariable unset(nullptr);
  doorDayBefore(1);
  writeFile("AMINDEX.A", "");
  for (const char* name : {"AMAST.DAT", "AMSG.DAT", "AMSG.INX", "AMINDEX.A"}) {
    ASSERT_EQ(::chown(name, kDoor, kDoor), 0);
    ASSERT_EQ(::chmod(name, 0660), 0);
  }
  // The folder is the door's user's as well: a run as root uses no other user's file.
  ASSERT_EQ(::chown(".", kDoor, kDoor), 0);
  const mode_t umaskBefore = ::umask(077);

  // Each name as first seen, and every sighting that was not the door's.
  std::map<std::string, std::tuple<uid_t, gid_t, mode_t>> seen;
  std::vector<std::string> wrong;
  const auto look = [&](const char*, const std::string&) {
    for (const char* folder : {".", "AMBACKUP"}) {
      std::error_code ignored;
      for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        const std::string name =
            std::string(folder) == "." ? entry.path().filename().string() : entry.path().string();
        if (name == "X.CFG") {
          continue;  // the test's own
        }
        struct stat status {};
        if (::lstat(entry.path().c_str(), &status) != 0) {
          continue;
        }
        const mode_t mode = status.st_mode & 07777;
        // AMAST.DAT is kept by a copy (made by the run), the message files by links.
        const mode_t want =
            S_ISDIR(status.st_mode)                                                         ? 0750
            : name.starts_with("AMBACKUP/AMAST.DAT") || name.starts_with("AMBACKUP/NIGHTS") ? 0640
                                                                                            : 0660;
        seen.try_emplace(name, status.st_uid, status.st_gid, mode);
        if (status.st_uid != kDoor || status.st_gid != kDoor || mode != want) {
          char line[160];
          std::snprintf(line, sizeof line, "%s %u:%u %04o", name.c_str(), status.st_uid,
                        status.st_gid, static_cast<unsigned>(mode));
          wrong.push_back(line);
        }
      }
    }
  };
  fault_injection::setObserver(look);
  night();
  appendErrorLog("Invalid Mesage Type");  // AMAINT.ERR made new, as a damaged store makes it
  look("", "");
  fault_injection::setObserver({});
  ::umask(umaskBefore);

  EXPECT_EQ(wrong, std::vector<std::string>{});
  EXPECT_TRUE(takeFileWarnings().empty());
  for (const char* name :
       {"AMAST.DAT", "AMSG.DAT", "AMSG.INX", "AMINDEX.A", "AMAINT.ERR", "AMAINT.PND", "AMSG.NEW",
        "AMAST.NEW", "AMBACKUP", "AMBACKUP/AMAST.DAT", "AMBACKUP/AMSG.DAT", "AMBACKUP/AMSG.INX"}) {
    EXPECT_TRUE(seen.contains(name)) << name << " was never seen";
  }
  for (const auto& [name, access] : seen) {
    const auto [uid, gid, mode] = access;
    std::printf("  %-24s %u:%u %04o\n", name.c_str(), uid, gid, static_cast<unsigned>(mode));
  }
}

// An AMBACKUP that others may write, or read while the door's files keep them out, is narrowed
// to what a new AMBACKUP gets (read and search where AMAST.DAT may be read, written by its owner
// alone) before a backup goes in; one that lets no one more than that stays as it is.
TEST_F(Backups, AnAmbackupOthersMayUseIsBroughtToTheDoorsFolderMode) {
  const BackupVariable unset(nullptr);
  struct Case {
    mode_t userFile;
    mode_t before;
    mode_t after;
  } const cases[] = {
      {0644, 0777, 0755}, {0640, 0777, 0750},  {0600, 0777, 0700}, {0660, 0775, 0750},
      {0600, 0755, 0700}, {0600, 01777, 0700}, {0644, 0755, 0755}, {0640, 0750, 0750},
      {0600, 0700, 0700}, {0644, 0700, 0700},  {0600, 0750, 0750},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.userFile) + " " + std::to_string(c.before));
    fs::remove_all(kBackupFolderName);
    writeFile("AMAST.DAT", userFileBytes({makeUser({.alias = "ANN"})}));
    ASSERT_EQ(::chmod("AMAST.DAT", c.userFile), 0);
    ASSERT_TRUE(fs::create_directory(kBackupFolderName));
    ASSERT_EQ(::chmod(kBackupFolderName, c.before), 0);
    ASSERT_TRUE(keepBackup("AMAST.DAT", BackupKind::kCopy));
    struct stat status {};
    ASSERT_EQ(::stat(kBackupFolderName, &status), 0);
    EXPECT_EQ(status.st_mode & 07777, c.after);
    EXPECT_EQ(readFile(std::string(kBackupFolderName) + "/AMAST.DAT"), readFile("AMAST.DAT"));
  }
}

// A folder on a file system that makes no hard links (FAT, a folder of another file system, a
// file with the most links it may have) and keeps no owners or permissions: every link and every
// fchown/fchmod fails as it would there. A night still ends 0 and leaves what a night leaves
// where links work: each file as it found it, the earlier generations moved down by one; the
// file system's refusal to keep owners is one warning line, not one a file.
TEST_F(Backups, ANightWhereNoLinkCanBeMadeNorOwnerGivenKeepsCopiesAndWarnsOnce) {
  const BackupVariable unset(nullptr);
  struct Case {
    int linkError;
    const char* accessCalls;  // the calls failing besides, with accessError
    int accessError;
  } const cases[] = {
      {EPERM, "chown chmod", EPERM}, {EXDEV, "chmod", EPERM}, {ENOTSUP, "chown chmod", EOPNOTSUPP},
      {EOPNOTSUPP, "", 0},           {EMLINK, "", 0},         {ENOSYS, "chown chmod", ENOSYS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(std::strerror(c.linkError)) + "; " + c.accessCalls + " failing");
    testing::emptyCurrentDirectory();
    doorDayBefore(1);
    keepEarlierNights();
    const auto found = directoryContents();
    const auto before = backups();
    fault_injection::failEveryOperationNamed("link", c.linkError);
    for (const char* call : {"chown", "chmod"}) {
      if (std::string_view(c.accessCalls).find(call) != std::string_view::npos) {
        fault_injection::failEveryOperationNamed(call, c.accessError);
      }
    }
    fault_injection::failOperation(0, 0);  // counts the failures from here
    const int status = runOn("06-15-1992");
    std::set<std::string> failedCalls;
    for (const auto& failure : fault_injection::injectedFailures()) {
      failedCalls.insert(failure.operation);
    }
    for (const char* call : {"link", "chown", "chmod"}) {
      fault_injection::failEveryOperationNamed(call, 0);
    }
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(failedCalls.contains("link")) << "no backup was tried as a link";
    EXPECT_EQ(backups(), keptByANight(found, before));
    const std::vector<std::string> warnings = takeFileWarnings();
    if (std::string_view(c.accessCalls).empty()) {
      EXPECT_TRUE(warnings.empty()) << warnings.front();
    } else {
      ASSERT_EQ(warnings.size(), 1u) << warnings.front() << "\n" << warnings.back();
      EXPECT_NE(warnings.front().find("keeps no owners or permissions"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace amorada
