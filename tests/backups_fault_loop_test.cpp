// AMBACKUP's rotation made to fail at every file operation it makes, one after another: a loop
// that keeps a whole backup once per operation, kept with the slow tests.
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "door/backups.h"
#include "shared/file_error.h"
#include "tests/backups_support.h"
#include "tests/test_support.h"

namespace amorada {
namespace {

using backups_tests::Backups;
using backups_tests::BackupVariable;
using testing::directoryContents;
using testing::writeFile;
namespace fs = std::filesystem;

// Every operation of a backup failed in turn, as a kill there would leave it: each generation
// name holds a whole backup, the newest one before the run is still there, and the next run's
// backup (after the clean-up every run does first) leaves what an uninterrupted one leaves.
TEST_F(Backups, AFailureAnywhereInARotationLosesNoBackupAndTheNextOneMendsIt) {
  const BackupVariable unset(nullptr);
  const std::vector<std::string> old = {"g0", "g1", "g2", "g3", "g4", "g5", "g6"};
  const std::vector<std::string> clean = {"new", "g0", "g1", "g2", "g3", "g4", "g5"};
  const std::set<std::string> whole(old.begin(), old.end());
  for (const BackupKind kind : {BackupKind::kCopy, BackupKind::kLink}) {
    long failures = 0;
    for (long n = 1;; ++n) {
      ASSERT_LT(n, 100);
      SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + " at operation " + std::to_string(n));
      fs::remove_all(kBackupFolderName);
      writeGenerations(old);
      writeFile("AMAST.DAT", "new");
      fault_injection::failOperation(n, EIO);
      try {
        keepBackup("AMAST.DAT", kind);
      } catch (const FileError& error) {
        EXPECT_EQ(error.error(), EIO) << error.what();
      }
      const bool failed = fault_injection::injectedFailure().has_value();
      fault_injection::failOperation(0, 0);
      if (!failed) {
        EXPECT_EQ(generations(), clean);
        break;
      }
      ++failures;
      bool newestThere = false;
      for (const auto& [name, contents] : directoryContents(kBackupFolderName)) {
        if (name.ends_with(".NEW")) {
          continue;  // the work file: removed before the next backup
        }
        EXPECT_TRUE(whole.contains(contents) || contents == "new") << name << ": " << contents;
        newestThere = newestThere || contents == "g0";
      }
      EXPECT_TRUE(newestThere) << "the newest backup was lost";
      removeBackupWorkFiles({"AMAST.DAT"});
      keepBackup("AMAST.DAT", kind);
      EXPECT_EQ(generations(), clean);
    }
    EXPECT_GT(failures, 8);
  }
}

}  // namespace
}  // namespace amorada
