// AMBACKUP held open as a folder: no link under a name is followed, a missing name is told apart
// from a failure, every operation stops at an armed failure naming its file, a small file is
// the old one or the whole new one wherever its writing stops, and the listing sees every name.
#include "shared/folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shared/fault_injection.h"
#include "shared/file_error.h"
#include "tests/platform_file_test.h"

namespace amorada {
namespace {

using testing::directoryContents;

class FolderTest : public PlatformFileTest {
 protected:
  void SetUp() override {
    PlatformFileTest::SetUp();
    // The door's files are 0640: what the folder and a backup's copy get follows from it.
    writeFile("AMAST.DAT", "users");
    ASSERT_EQ(::chmod("AMAST.DAT", 0640), 0);
  }
  void TearDown() override {
    fault_injection::setObserver({});
    PlatformFileTest::TearDown();
  }

  // The operations a call passes, as "operation file".
  static std::vector<std::string> traceOf(const std::function<void()>& call) {
    std::vector<std::string> trace;
    fault_injection::setObserver([&](const char* operation, const std::string& file) {
      trace.push_back(std::string(operation) + " " + file);
    });
    call();
    fault_injection::setObserver({});
    return trace;
  }

  static mode_t modeOf(const std::string& name) {
    struct stat status {};
    EXPECT_EQ(::lstat(name.c_str(), &status), 0) << name;
    return status.st_mode & 07777;
  }
};

// The FileError a call throws; nullopt when it throws none.
std::optional<FileError> errorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const FileError& error) {
    return error;
  }
  return std::nullopt;
}

TEST_F(FolderTest, NoLinkUnderANameIsFollowed) {
  writeFile("SECRET", "not ours");
  fs::create_directory("AMBACKUP");
  fs::create_symlink("../SECRET", "AMBACKUP/LINK");
  fs::create_symlink("../MADE", "AMBACKUP/DANGLING");
  fs::create_symlink("SECRET", "CWDLINK");
  Folder folder = Folder::openBackupFolder();

  const std::optional<FileError> read = errorOf([&] { (void)folder.openToRead("LINK"); });
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->error(), ELOOP);
  EXPECT_EQ(read->file(), "AMBACKUP/LINK");
  int error = 0;
  EXPECT_FALSE(folder.tryOpenToRead("LINK", error).has_value());
  EXPECT_EQ(error, ELOOP);
  // Made anew: nothing is made where a link leads, nothing written into what it names.
  EXPECT_TRUE(errorOf([&] { (void)folder.create("DANGLING"); }).has_value());
  EXPECT_TRUE(errorOf([&] { (void)folder.create("LINK"); }).has_value());
  EXPECT_FALSE(fs::exists("MADE"));
  struct stat status {};
  ASSERT_TRUE(folder.holds("LINK", &status));
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  ASSERT_TRUE(statusOfName("CWDLINK").has_value());
  EXPECT_TRUE(S_ISLNK(statusOfName("CWDLINK")->st_mode));
  // A rename, a link and a removal move, link and remove the link itself.
  folder.rename("LINK", "MOVED");
  EXPECT_TRUE(fs::is_symlink("AMBACKUP/MOVED"));
  folder.linkFrom("CWDLINK", "HARD");
  EXPECT_TRUE(fs::is_symlink("AMBACKUP/HARD"));
  EXPECT_TRUE(folder.remove("MOVED"));
  EXPECT_TRUE(folder.remove("HARD"));
  // A small file renamed over a dangling link takes its name; nothing is made where it led.
  folder.writeSmallFile({.work = "W", .name = "DANGLING", .reportAs = ""}, "bytes", doorAccess());
  EXPECT_FALSE(fs::is_symlink("AMBACKUP/DANGLING"));
  EXPECT_EQ(readFile("AMBACKUP/DANGLING"), "bytes");
  EXPECT_FALSE(fs::exists("MADE"));
  folder.close();
  EXPECT_EQ(readFile("SECRET"), "not ours");

  // AMBACKUP itself a link to a folder: refused, nothing kept where it leads.
  fs::remove_all("AMBACKUP");
  fs::create_directory("ELSEWHERE");
  fs::create_symlink("ELSEWHERE", "AMBACKUP");
  const std::optional<FileError> opened = errorOf([] { (void)Folder::openBackupFolder(); });
  ASSERT_TRUE(opened.has_value());
  EXPECT_NE(std::string(opened->what()).find("not a folder"), std::string::npos) << opened->what();
  EXPECT_FALSE(Folder::tryOpen("AMBACKUP", error).has_value());
  EXPECT_TRUE(fs::is_empty("ELSEWHERE"));
}

TEST_F(FolderTest, AMissingNameIsNoFailureWhereNothingWasToBeDoneAndAMissingFileElsewhere) {
  int error = 0;
  EXPECT_FALSE(Folder::tryOpen("AMBACKUP", error).has_value());
  EXPECT_EQ(error, ENOENT);
  // Made when missing, with the door's owner and a mode from AMAST.DAT's 0640 (read and search
  // for the group, written by the owner alone), its name flushed with the current directory.
  const std::vector<std::string> trace = traceOf([] { Folder::openBackupFolder().close(); });
  EXPECT_EQ(modeOf("AMBACKUP"), 0750u);
  const auto made = std::find(trace.begin(), trace.end(), "make AMBACKUP");
  ASSERT_NE(made, trace.end()) << ::testing::PrintToString(trace);
  EXPECT_NE(std::find(made, trace.end(), "flush ."), trace.end())
      << ::testing::PrintToString(trace);

  Folder folder = Folder::openBackupFolder();
  EXPECT_FALSE(folder.holds("NONE"));
  EXPECT_FALSE(folder.remove("NONE"));
  EXPECT_FALSE(folder.removeLeftover("NONE"));
  EXPECT_FALSE(folder.tryOpenToRead("NONE", error).has_value());
  EXPECT_EQ(error, ENOENT);
  EXPECT_FALSE(statusOfName("AMBACKUP/NONE").has_value());
  const std::pair<std::string, std::function<void()>> failing[] = {
      {"AMBACKUP/NONE", [&] { (void)folder.openToRead("NONE"); }},
      {"AMBACKUP/NONE", [&] { folder.rename("NONE", "OTHER"); }},
      {"AMBACKUP/OTHER", [&] { folder.linkFrom("NONE", "OTHER"); }},
  };
  for (const auto& [file, call] : failing) {
    SCOPED_TRACE(file);
    const std::optional<FileError> failure = errorOf(call);
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->isMissingFile()) << failure->what();
    EXPECT_EQ(failure->file(), file);
  }
  EXPECT_TRUE(fs::is_empty("AMBACKUP"));
}

TEST_F(FolderTest, AnArmedFailureStopsEachOperationAndNamesItsFile) {
  struct Case {
    const char* operation;
    const char* file;
    std::function<void(Folder&)> call;
  };
  int error = 0;
  const Case cases[] = {
      {"open", "AMBACKUP", [](Folder&) { (void)Folder::openBackupFolder(); }},
      {"open", "AMBACKUP", [&](Folder&) { (void)Folder::tryOpen("AMBACKUP", error); }},
      {"open", "AMBACKUP/A", [](Folder& f) { (void)f.openToRead("A"); }},
      {"open", "AMBACKUP/A", [&](Folder& f) { (void)f.tryOpenToRead("A", error); }},
      {"open", "AMBACKUP/B", [](Folder& f) { (void)f.create("B"); }},
      {"rename", "AMBACKUP/A", [](Folder& f) { f.rename("A", "B"); }},
      {"link", "AMBACKUP/B", [](Folder& f) { f.linkFrom("SOURCE", "B"); }},
      {"delete", "AMBACKUP/A", [](Folder& f) { (void)f.remove("A"); }},
      {"delete", "AMBACKUP/A", [](Folder& f) { (void)f.removeLeftover("A"); }},
      {"list", "AMBACKUP", [](Folder& f) { (void)f.names(); }},
      {"flush", "AMBACKUP", [](Folder& f) { f.flush(); }},
      {"close", "AMBACKUP", [](Folder& f) { f.close(); }},
  };
  writeFile("SOURCE", "source");
  fs::create_directory("AMBACKUP");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " " + c.file);
    writeFile("AMBACKUP/A", "a");
    const auto before = directoryContents();
    Folder folder = Folder::openBackupFolder();
    // The second operation from here fails: the first, which only counts, opens nothing.
    fault_injection::failOperation(2, EIO);
    (void)fault_injection::checkpointWithoutThrowing("count", "nothing");
    const std::optional<FileError> failure = errorOf([&] { c.call(folder); });
    fault_injection::failOperation(0, 0);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->error(), EIO);
    EXPECT_EQ(failure->operation(), c.operation);
    EXPECT_EQ(failure->file(), c.file);
    EXPECT_EQ(directoryContents(), before);
  }

  // On the way out of a failure: nothing thrown, and nothing removed while the removal fails.
  Folder folder = Folder::openBackupFolder();
  fault_injection::failOperation(1, EIO);
  folder.removeQuietly("A");
  fault_injection::failOperation(0, 0);
  EXPECT_TRUE(fs::exists("AMBACKUP/A"));
  folder.removeQuietly("A");
  EXPECT_FALSE(fs::exists("AMBACKUP/A"));
}

// Written beside and renamed in, a record is the old one or the whole new one at every step; one
// written under its own name is whole or not there at all. The work file never stays behind.
TEST_F(FolderTest, ASmallFileIsTheOldOneOrTheWholeNewOneWhereverItsWritingFails) {
  struct Case {
    SmallFile file;
    const char* old;  // nullptr: none before
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {{.work = "REC.NEW", .name = "REC", .reportAs = "", .folder = FolderFlush::kNow},
       "old record",
       {"open AMBACKUP/REC.NEW", "write AMBACKUP/REC.NEW", "flush AMBACKUP/REC.NEW",
        "close AMBACKUP/REC.NEW", "rename AMBACKUP/REC.NEW", "flush AMBACKUP"}},
      {{.work = "REC", .name = "REC", .reportAs = ""},
       nullptr,
       {"open AMBACKUP/REC", "write AMBACKUP/REC", "flush AMBACKUP/REC", "close AMBACKUP/REC"}},
  };
  const std::string bytes = "3 2026-12-13 03:00:01 amaint AMAST.DAT 1 2 3 4.5\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.work);
    const auto fresh = [&] {
      fs::remove_all("AMBACKUP");
      fs::create_directory("AMBACKUP");
      if (c.old != nullptr) {
        writeFile("AMBACKUP/REC", c.old);
      }
    };
    fresh();
    const DoorAccess access = doorAccess();
    Folder folder = Folder::openBackupFolder();
    EXPECT_EQ(traceOf([&] { folder.writeSmallFile(c.file, bytes, access); }), c.steps);
    EXPECT_EQ(readFile("AMBACKUP/REC"), bytes);
    EXPECT_EQ(modeOf("AMBACKUP/REC"), 0640u);
    for (std::size_t n = 1; n <= c.steps.size(); ++n) {
      SCOPED_TRACE(c.steps[n - 1]);
      fresh();
      Folder again = Folder::openBackupFolder();
      fault_injection::failOperation(static_cast<long>(n), EIO);
      EXPECT_TRUE(errorOf([&] { again.writeSmallFile(c.file, bytes, access); }));
      fault_injection::failOperation(0, 0);
      const auto left = directoryContents("AMBACKUP");
      if (c.old == nullptr) {
        EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
      } else {
        ASSERT_EQ(left.size(), 1u) << ::testing::PrintToString(left);
        EXPECT_TRUE(left.at("AMBACKUP/REC") == c.old || left.at("AMBACKUP/REC") == bytes);
      }
    }
  }
}

TEST_F(FolderTest, TheListingHoldsEveryNameOnce) {
  // More names than one read of the folder gives, of every kind.
  std::set<std::string> made = {".HIDDEN", "SUB", "LINK"};
  fs::create_directory("AMBACKUP");
  fs::create_directory("AMBACKUP/SUB");
  fs::create_symlink("nowhere", "AMBACKUP/LINK");
  writeFile("AMBACKUP/.HIDDEN", "");
  for (int i = 0; i < 1500; ++i) {
    const std::string name = "AMSG.DAT.TAKEN-OUT-20261213-105800-" + std::to_string(i);
    writeFile("AMBACKUP/" + name, "");
    made.insert(name);
  }
  const std::vector<std::string> names = Folder::openBackupFolder().names();
  EXPECT_EQ(names.size(), made.size());
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), made);
}

}  // namespace
}  // namespace amorada
