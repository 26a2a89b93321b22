// A failure at any file operation of the user purge (marking, compaction, index rebuild) must
// leave AMAST.DAT whole: as it was, with some or all of the marks written, or compacted; never
// short, never missing.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "amaint/user_purge_screen.h"
#include "door/user_purge.h"
#include "shared/exit_status.h"
#include "shared/fault_injection.h"
#include "shared/file_error.h"
#include "tests/test_support.h"

namespace amorada {
namespace {

namespace fs = std::filesystem;
using testing::emptyCurrentDirectory;
using testing::makeUser;
using testing::readFile;
using testing::userFileWithMarks;
using testing::writeFile;

class PurgeFaultInjection : public testing::InTemporaryDirectory {
 protected:
  void TearDown() override {
    // Disarms injection, as each run in the loop does after purgeUsers, so a test stopped by a
    // failed assertion leaves no armed operation behind for the next test.
    fault_injection::failOperation(0, 0);
    InTemporaryDirectory::TearDown();
  }
};

TEST_F(PurgeFaultInjection, EveryFailingStepLeavesTheUserFileWhole) {
  std::vector<UserRecord> users;
  for (int i = 1; i <= 6; ++i) {
    // Users 2 and 5 were last on in 1990, far past the 365-day limit counted from 06-15-1992; the
    // others were on 14 days before, so only two are purged.
    const bool old = i == 2 || i == 5;
    users.push_back(makeUser({.alias = std::string(1, static_cast<char>('A' + i)) + "USER",
                              .lastDateOn = old ? "01-01-1990" : "06-01-1992"}));
  }
  const std::string before = userFileWithMarks(users, {}, false);
  // Every state the purge may leave behind: untouched, user 2 marked, users 2 and 5 marked, and
  // marked then compacted.
  const std::vector<std::string> whole = {before, userFileWithMarks(users, {2}, false),
                                          userFileWithMarks(users, {2, 5}, false),
                                          userFileWithMarks(users, {2, 5}, true)};
  const std::string& after = whole.back();

  long faultPoints = 0;
  for (const int error : {EIO, ENOSPC}) {
    // Operation n is armed to fail, n counting up from 1, until a run ends before reaching
    // operation n; each of the two errors goes through the whole sequence.
    for (long n = 1;; ++n) {
      SCOPED_TRACE("error " + std::to_string(error) + " at operation " + std::to_string(n));
      emptyCurrentDirectory();  // what the run before left, pending work included
      writeFile("AMAST.DAT", before);
      writeFile("AMINDEX.X", "old index");
      RunState state;
      state.runMode = RunMode::Batch;
      state.userDayLimitText = "365";
      state.today = [] { return std::string("06-15-1992"); };
      ScreenConsole screen;
      fault_injection::failOperation(n, error);
      bool failed = true;
      try {
        purgeUsers(screen, state);
        failed = false;
      } catch (const FileError& failure) {
        EXPECT_EQ(failure.error(), error) << failure.what();
      } catch (const RunEnded& end) {
        EXPECT_EQ(end.status(), exit_status::kFileFailure) << end.what();
        EXPECT_NE(std::string(end.what()).find("amaint: index rebuild: "), std::string::npos);
      }
      // Read before disarming, since arming with failOperation starts the count afresh.
      const long operations = fault_injection::operationsCounted();
      fault_injection::failOperation(0, 0);

      ASSERT_TRUE(fs::exists("AMAST.DAT"));
      const std::string file = readFile("AMAST.DAT");
      // A short or half-written AMAST.DAT would match none of the four states.
      EXPECT_NE(std::find(whole.begin(), whole.end(), file), whole.end())
          << file.size() << " bytes";
      if (!failed) {
        // The armed operation was never reached: every step has been failed once.
        EXPECT_LT(operations, n);
        EXPECT_EQ(file, after);
        EXPECT_EQ(readFile("AMINDEX.B"), std::string("\x01\x00"
                                                     "BUSER     ",
                                                     12));
        break;
      }
      ++faultPoints;
    }
  }
  std::printf("user purge: %ld fault points covered (EIO and ENOSPC at each step)\n", faultPoints);
  // Over both errors, more than 80 runs failed, so the purge's file operations were each failed in
  // turn rather than the loop ending early.
  EXPECT_GT(faultPoints, 2 * 40);
}

}  // namespace
}  // namespace amorada
