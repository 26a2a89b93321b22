/*
 * Tests replaceFile, which puts a work file in place of a target. The target's spelling on disk is
 * kept, and the asked name is used when there is no target. A missing work file is an error that
 * leaves the target alone. The new file takes the old one's mode and owner. fault_injection counts
 * the operations of one clean replace and then fails each of them in turn; the target must end up
 * wholly old or wholly new every time.
 */
#include "shared/durable_files.h"
#include "shared/door_names.h"
#include "shared/fault_injection.h"
#include "shared/file_error.h"
#include "shared/record_file.h"
#include "shared/text_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tests/platform_file_test.h"

namespace amorada {
namespace {

using DurableFiles = PlatformFileTest;

TEST_F(DurableFiles, ReplaceFilePutsTheWorkFileInPlaceOfTheTarget) {
  struct Case {
    std::string targetOnDisk;  // empty: no target yet
    std::string expectedName;
  };
  // The target is under the exact name, under another case, or absent. The work file is written as
  // amast.new but asked for as AMAST.NEW, so its name is matched regardless of case as well.
  const Case cases[] = {{"AMAST.DAT", "AMAST.DAT"}, {"amast.dat", "amast.dat"}, {"", "AMAST.DAT"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.targetOnDisk);
    if (!c.targetOnDisk.empty()) {
      writeFile(c.targetOnDisk, "old contents");
    }
    writeFile("amast.new", "new contents");
    replaceFile("AMAST.NEW", "AMAST.DAT");
    EXPECT_EQ(entries(), std::set<std::string>{c.expectedName});
    EXPECT_EQ(readFile(c.expectedName), "new contents");
    // Removing the result leaves the next case with only its own files.
    fs::remove(c.expectedName);
  }

  writeFile("AMAST.DAT", "old contents");
  try {
    replaceFile("AMAST.NEW", "AMAST.DAT");
    FAIL() << "replaced by a missing work file";
  } catch (const FileError& error) {
    EXPECT_TRUE(error.isMissingFile()) << error.what();
  }
  EXPECT_EQ(readFile("AMAST.DAT"), "old contents");
}

TEST_F(DurableFiles, TheNewFileKeepsTheOldOnesPermissionsAndOwner) {
  // The door may run as another user: after a purge it must still be able to use the file.
  writeFile("AMAST.DAT", "old contents");
  ASSERT_EQ(::chmod("AMAST.DAT", 0640), 0);
  // Only root can give a file another owner, so the owner checks run only then. The mode check
  // runs every time.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown("AMAST.DAT", 12345, 54321), 0);
  }
  writeFile("AMAST.NEW", "new contents");
  ASSERT_EQ(::chmod("AMAST.NEW", 0600), 0);
  replaceFile("AMAST.NEW", "AMAST.DAT");
  struct stat now {};
  ASSERT_EQ(::stat("AMAST.DAT", &now), 0);
  // The result is 0640, the old file's mode, not the work file's 0600.
  EXPECT_EQ(now.st_mode & 07777, 0640u);
  if (::geteuid() == 0) {
    EXPECT_EQ(now.st_uid, 12345u);
    EXPECT_EQ(now.st_gid, 54321u);
  }
  EXPECT_EQ(readFile("AMAST.DAT"), "new contents");
}

TEST_F(DurableFiles, AFailureAtAnyStepOfAReplaceLeavesTheTargetWhole) {
  writeFile("AMAST.DAT", "old contents");
  writeFile("AMAST.NEW", "new contents");
  fault_injection::failOperation(0, 0);
  replaceFile("AMAST.NEW", "AMAST.DAT");
  // The clean run's count sets how many steps the loop fails.
  const long steps = fault_injection::operationsCounted();
  ASSERT_GE(steps, 7);  // two names, open, flush, close, rename, directory open/flush/close

  // Every step fails with EIO and must throw; a replace that goes through is recorded as a
  // failure.
  for (long step = 1; step <= steps; ++step) {
    SCOPED_TRACE(step);
    writeFile("AMAST.DAT", "old contents");
    writeFile("AMAST.NEW", "new contents");
    fault_injection::failOperation(step, EIO);
    try {
      replaceFile("AMAST.NEW", "AMAST.DAT");
      ADD_FAILURE() << "no error";
    } catch (const FileError& error) {
      EXPECT_EQ(error.error(), EIO);
    }
    const std::string target = readFile("AMAST.DAT");
    EXPECT_TRUE(target == "old contents" || target == "new contents") << target;
    // Either the rename happened (no work file left) or it did not (both files as they were).
    if (target == "old contents") {
      EXPECT_EQ(readFile("AMAST.NEW"), "new contents");
    } else {
      EXPECT_FALSE(fs::exists("AMAST.NEW"));
    }
  }
}

}  // namespace
}  // namespace amorada
