// The four operations that rewrite the door's files (the user purge, the message purge, AMCONV
// and the index rebuild), run as the programs run them on a real terminal, with every one of
// their file operations made to fail in turn, as a full disk (ENOSPC), a bad disk (EIO) or a
// refused permission (EACCES) would make it fail. After each run AMAST.DAT, AMSG.DAT and
// AMSG.INX are whole (as they were before the run or as a run without failure leaves them,
// never short, never missing), the index files hold whole entries, the run has ended with its
// report and a failure status, and the terminal has its settings back. One more run of amaint
// then leaves every file exactly as a run without failure does.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "amaint/start_up.h"
#include "database_conversion/database_conversion.h"
#include "door/legacy_user_record.h"
#include "shared/exit_status.h"
#include "shared/fault_injection.h"
#include "shared/run_lock.h"
#include "tests/door_runs.h"
#include "tests/test_support.h"

namespace amorada {
namespace {

namespace fs = std::filesystem;
using testing::amaint;
using testing::continuationRecord;
using testing::doorUsers;
using testing::emptyCurrentDirectory;
using testing::headerRecord;
using testing::indexFilesOf;
using testing::kMessageIndex;
using testing::kMessageStore;
using testing::kStaleIndexFiles;
using testing::makeUser;
using testing::Outcome;
using testing::Program;
using testing::readFile;
using testing::recordBytes;
using testing::runOnTerminal;
using testing::userFileWithMarks;
using testing::writeDoorDirectory;
using testing::writeFile;

int amconv(Console& console, std::string& report) {
  return runDatabaseConversion(console, report);
}

// Legacy 165-byte records for AMCONV, each byte set so that a misplaced one shows.
std::string legacyUserFile() {
  std::string bytes;
  for (int k = 1; k <= 3; ++k) {
    std::string record(LegacyUserRecord::kLength, '\0');
    for (std::size_t i = 0; i < record.size(); ++i) {
      record[i] = static_cast<char>(i * 5 + static_cast<std::size_t>(k) * 17 + 1);
    }
    record[LegacyUserRecord::kDeletedFlagOffset] = k == 2 ? 'Y' : 'N';
    bytes += record;
  }
  return bytes;
}

using Files = std::map<std::string, std::string>;

using testing::dataFileContents;
using testing::directoryContents;

bool isIndexFile(const std::string& name) {
  std::string upper = name;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper.starts_with("AMINDEX");
}

Files indexFilesIn(const Files& files) {
  Files index;
  for (const auto& [name, bytes] : files) {
    if (isIndexFile(name)) {
      index[name] = bytes;
    }
  }
  return index;
}

struct Case {
  const char* name;
  const char* testName;  // the name in the test's name
  std::string usersBefore;
  std::string keys;
  Program program;
  // What a run without failure must leave.
  std::string usersAfter;
  // amaint: the next run finishes what the failed one left, and the files end as one run
  // without failure leaves them. AMCONV is no run to repeat: it would convert the file twice.
  bool repeatable = true;
  bool purgesMessages = false;
  bool rebuildsIndexFiles = false;
  // AMAST.DAT as a failed run may leave it besides before and after.
  std::vector<std::string> usersBetween = {};
  // Kinds of file operation that fail among the run's fault points (it may have others).
  std::set<std::string> failingKinds = {};
};

const std::set<std::string> kEveryKind = {"open", "read", "write", "flush", "rename", "lock"};

std::vector<Case> fourOperations() {
  const std::vector<UserRecord> users = doorUsers();
  const std::string unchanged = userFileWithMarks(users, {}, false);
  std::vector<Case> cases;
  // Menu choice 3 with a limit of 365 days, then choice 5. The purge writes its marks in
  // AMAST.DAT in place and only then compacts the file into AMAST.NEW, which replaces it. It
  // marks the users of a window of 64 records under one lock, in one write; when the door holds
  // a lock on a record of the window (EACCES from the lock), it marks each of them under a lock
  // of that user's record alone. A failure between the marking and the compaction leaves the
  // file with the marks written so far: both marks (the six users are one window), or the first
  // alone when each user is locked on its own. Whole records, the users all still there, and
  // the door skips the marked ones; the next purge finishes the work. Those states are whole by
  // design and accepted, and no other.
  cases.push_back({.name = "user purge",
                   .testName = "UserPurge",
                   .usersBefore = unchanged,
                   .keys = "3365\rY\r5",
                   .program = amaint("/AMORADA.CFG"),
                   .usersAfter = userFileWithMarks(users, {2, 5}, true),
                   .rebuildsIndexFiles = true,
                   .usersBetween = {userFileWithMarks(users, {2}, false),
                                    userFileWithMarks(users, {2, 5}, false)},
                   .failingKinds = kEveryKind});
  // The first step of a batch run; the user purge that follows finds no user that old.
  cases.push_back({.name = "message purge",
                   .testName = "MessagePurge",
                   .usersBefore = unchanged,
                   .keys = " ",
                   .program = amaint("/AMORADA.CFG /MDAYS:30 /CDAYS:9999"),
                   .usersAfter = unchanged,
                   .purgesMessages = true,
                   .failingKinds = kEveryKind});
  const std::string legacyUsers = legacyUserFile();
  std::string converted;
  for (std::size_t at = 0; at < legacyUsers.size(); at += LegacyUserRecord::kLength) {
    LegacyUserRecord legacy;
    std::copy_n(legacyUsers.begin() + static_cast<std::ptrdiff_t>(at), LegacyUserRecord::kLength,
                legacy.bytes.begin());
    converted += recordBytes(convertLegacyRecord(legacy));
  }
  cases.push_back({.name = "AMCONV",
                   .testName = "Amconv",
                   .usersBefore = legacyUsers,
                   .keys = "Y",
                   .program = amconv,
                   .usersAfter = converted,
                   .repeatable = false,
                   .failingKinds = kEveryKind});
  // Menu choice 4, then choice 5.
  cases.push_back({.name = "index rebuild",
                   .testName = "IndexRebuild",
                   .usersBefore = unchanged,
                   .keys = "45",
                   .program = amaint("/AMORADA.CFG"),
                   .usersAfter = unchanged,
                   .rebuildsIndexFiles = true,
                   // The rebuild writes the index files where they stand: nothing is renamed.
                   .failingKinds = {"open", "read", "write", "flush", "lock"}});
  return cases;
}

// The door written for a case, and a run of its operation without failure: the files before and
// after it, and what the run did (checked by checkCleanRun).
struct CleanRun {
  Files before;
  Outcome outcome;
  Files after;
};
void checkCleanRun(const Case& c, const Outcome& outcome, const Files& before, const Files& after);

CleanRun cleanRunOf(const Case& c) {
  writeDoorDirectory(c.usersBefore);
  CleanRun run;
  run.before = directoryContents();
  run.outcome = runOnTerminal(c.program, c.keys, 0, 0);
  run.after = directoryContents();
  checkCleanRun(c, run.outcome, run.before, run.after);
  return run;
}

// The run without failure does what the operation is for.
void checkCleanRun(const Case& c, const Outcome& outcome, const Files& before, const Files& after) {
  EXPECT_EQ(outcome.status, exit_status::kOk) << outcome.report;
  EXPECT_EQ(outcome.report, "");
  EXPECT_TRUE(outcome.rawDuringRun);
  EXPECT_TRUE(outcome.terminalRestored);
  EXPECT_EQ(after.at("AMAST.DAT"), c.usersAfter);
  if (c.purgesMessages) {
    EXPECT_EQ(after.at("AMSG.DAT"), kMessageStore.substr(3 * MessageRecord::kLength));
    EXPECT_EQ(after.at("AMSG.INX"),
              formatMessageIndex({{1, 2, "KEPT1     "}, {3, 3, "KEPT2     "}}));
  } else {
    EXPECT_EQ(after.at("AMSG.DAT"), before.at("AMSG.DAT"));
    EXPECT_EQ(after.at("AMSG.INX"), before.at("AMSG.INX"));
  }
  EXPECT_EQ(indexFilesIn(after),
            c.rebuildsIndexFiles ? indexFilesOf(c.usersAfter) : indexFilesIn(before));
  // Every file the run changed or replaced is kept as it was before the run; no other.
  Files backups;
  for (const char* name : {"AMAST.DAT", "AMSG.DAT", "AMSG.INX"}) {
    if (after.at(name) != before.at(name)) {
      backups[std::string("AMBACKUP/") + name] = before.at(name);
    }
  }
  Files kept = after;
  std::erase_if(kept, [](const auto& file) { return !file.first.starts_with("AMBACKUP/"); });
  EXPECT_EQ(kept, backups);
}

// A failed run left every file whole, reported its failure and gave the terminal back.
void checkFailedRun(const Case& c, const Outcome& outcome, int error, const Files& before,
                    const Files& after) {
  ASSERT_TRUE(outcome.failure.has_value()) << "the failing operation was never reached";
  const fault_injection::InjectedFailure& failure = *outcome.failure;
  SCOPED_TRACE(failure.operation + " " + failure.file);
  EXPECT_TRUE(outcome.terminalRestored);

  const Files files = directoryContents();
  ASSERT_TRUE(files.contains("AMAST.DAT"));
  const std::string& users = files.at("AMAST.DAT");
  EXPECT_TRUE(users == before.at("AMAST.DAT") || users == after.at("AMAST.DAT") ||
              std::find(c.usersBetween.begin(), c.usersBetween.end(), users) !=
                  c.usersBetween.end())
      << users.size() << " bytes";

  // The store is replaced before its index: between the two renames the new store stands with
  // the old index, whole but describing the old store. The old store never has the new index.
  ASSERT_TRUE(files.contains("AMSG.DAT"));
  ASSERT_TRUE(files.contains("AMSG.INX"));
  const bool storeBefore = files.at("AMSG.DAT") == before.at("AMSG.DAT");
  const bool storeAfter = files.at("AMSG.DAT") == after.at("AMSG.DAT");
  const bool indexBefore = files.at("AMSG.INX") == before.at("AMSG.INX");
  const bool indexAfter = files.at("AMSG.INX") == after.at("AMSG.INX");
  EXPECT_TRUE(storeBefore || storeAfter) << files.at("AMSG.DAT").size() << " bytes";
  EXPECT_TRUE(indexBefore || indexAfter) << files.at("AMSG.INX").size() << " bytes";
  EXPECT_FALSE(storeBefore && !storeAfter && indexAfter && !indexBefore);

  // The rebuild erases the index files one by one, then writes every entry whole: a file is the
  // old one, or the start of the new one, entry by entry.
  const Files indexBeforeRun = indexFilesIn(before);
  const Files indexAfterRun = indexFilesIn(after);
  for (const auto& [name, bytes] : indexFilesIn(files)) {
    SCOPED_TRACE(name);
    EXPECT_EQ(bytes.size() % IndexEntry::kLength, 0u);
    const auto old = indexBeforeRun.find(name);
    const auto made = indexAfterRun.find(name);
    EXPECT_TRUE((old != indexBeforeRun.end() && bytes == old->second) ||
                (made != indexAfterRun.end() && made->second.starts_with(bytes)))
        << bytes.size() << " bytes";
  }

  // A lock over several records of AMAST.DAT that another process holds in part makes the
  // marking pass lock each user it marks on its own: the run ends as a run without failure.
  // (With failures that go on, every one of them.)
  const auto everyFailure = [&](const auto& test) {
    return std::all_of(outcome.failures.begin(), outcome.failures.end(), test);
  };
  if (outcome.status == exit_status::kOk && error == EACCES &&
      everyFailure([](const fault_injection::InjectedFailure& made) {
        return made.operation == "lock" && made.file == "AMAST.DAT";
      })) {
    EXPECT_EQ(outcome.report, "");
    EXPECT_EQ(files.at("AMAST.DAT"), after.at("AMAST.DAT"));
    EXPECT_EQ(indexFilesIn(files), indexFilesIn(after));
    return;
  }
  // Only a failure to find or open AMSG.INX is caught: the message purge is then skipped, with
  // no file changed, and the run goes on.
  if (outcome.status == exit_status::kOk) {
    EXPECT_TRUE(everyFailure([](const fault_injection::InjectedFailure& made) {
      return made.file == "AMSG.INX" && (made.operation == "stat" || made.operation == "open");
    })) << "the run ended as if nothing had failed";
    EXPECT_EQ(outcome.report, "");
    EXPECT_TRUE(storeBefore && indexBefore);
    return;
  }
  EXPECT_FALSE(outcome.report.empty());
  if (failure.file == "AMORADA.CFG") {
    // The configuration file is checked before any data file is touched.
    EXPECT_EQ(outcome.status, exit_status::kConfiguration) << outcome.report;
    EXPECT_EQ(files, before);
  } else if (outcome.status == exit_status::kLockHeld) {
    // EACCES from a lock is how a lock held by another process shows.
    const auto lock = std::find_if(
        outcome.failures.begin(), outcome.failures.end(),
        [](const fault_injection::InjectedFailure& made) { return made.operation == "lock"; });
    ASSERT_TRUE(lock != outcome.failures.end() && error == EACCES) << outcome.report;
    const bool runLock = lock->file == "the door directory";
    EXPECT_NE(outcome.report.find(runLock ? kRunLockHeld : "locked by another process"),
              std::string::npos)
        << outcome.report;
  } else {
    EXPECT_EQ(outcome.status, exit_status::kFileFailure) << outcome.report;
    EXPECT_NE(outcome.report.find(std::strerror(error)), std::string::npos) << outcome.report;
  }
}

// One operation of the four, each of its file operations failing in turn with one error; each
// pair is a test of its own, so that they run side by side and a failure names them.
class FaultInjection : public testing::InTemporaryDirectory,
                       public ::testing::WithParamInterface<std::tuple<std::size_t, int>> {
 protected:
  void TearDown() override {
    fault_injection::failOperation(0, 0);
    InTemporaryDirectory::TearDown();
  }
};

TEST_P(FaultInjection, EveryFileOperationOfTheRewriteFailsInTurnAndNoFileIsLost) {
  const auto [operation, error] = GetParam();
  const Case c = fourOperations().at(operation);
  const CleanRun run = cleanRunOf(c);
  const Files& before = run.before;
  const Outcome& clean = run.outcome;
  const Files& after = run.after;
  ASSERT_GT(clean.operations, 10);

  std::map<std::string, long> kinds;  // fault points by the kind of the failing operation
  for (long n = 1; n <= clean.operations; ++n) {
    SCOPED_TRACE("operation " + std::to_string(n) + " failing with " + std::strerror(error));
    writeDoorDirectory(c.usersBefore);
    const Outcome outcome = runOnTerminal(c.program, c.keys, n, error);
    checkFailedRun(c, outcome, error, before, after);
    // A failed run takes its work files with it, unless pending work still needs them.
    if (!fs::exists("AMAINT.PND")) {
      for (const char* work : {"AMAST.NEW", "AMSG.NEW", "AMSG.INX.NEW"}) {
        EXPECT_FALSE(fs::exists(work)) << work;
      }
    }
    if (c.repeatable) {
      const Outcome next = runOnTerminal(c.program, c.keys, 0, 0);
      EXPECT_EQ(next.status, exit_status::kOk) << next.report;
      // The backups hold the files as the last run found them: not compared.
      Files afterWithoutBackups = after;
      std::erase_if(afterWithoutBackups,
                    [](const auto& file) { return file.first.starts_with("AMBACKUP/"); });
      EXPECT_EQ(dataFileContents(), afterWithoutBackups) << "after one more run";
    }
    if (outcome.failure) {
      ++kinds[outcome.failure->operation];
    }
  }
  std::string byKind;
  for (const auto& [kind, count] : kinds) {
    byKind += (byKind.empty() ? "" : ", ") + kind + " " + std::to_string(count);
  }
  std::cout << c.name << ": " << clean.operations << " fault points, each failing with "
            << std::strerror(error) << " (" << byKind << ")" << std::endl;
  RecordProperty("fault_points", static_cast<int>(clean.operations));
  for (const std::string& kind : c.failingKinds) {
    EXPECT_GT(kinds[kind], 0) << kind;
  }
}

std::string errorName(int error) {
  switch (error) {
    case EIO:
      return "EIO";
    case ENOSPC:
      return "ENOSPC";
    case EACCES:
      return "EACCES";
    default:
      return "errno" + std::to_string(error);
  }
}

// A full disk, a bad disk, a refused permission.
INSTANTIATE_TEST_SUITE_P(
    FourRewrites, FaultInjection,
    ::testing::Combine(::testing::Range<std::size_t>(0, fourOperations().size()),
                       ::testing::Values(EIO, ENOSPC, EACCES)),
    [](const ::testing::TestParamInfo<std::tuple<std::size_t, int>>& run) {
      return std::string(fourOperations().at(std::get<0>(run.param)).testName) + "_" +
             errorName(std::get<1>(run.param));
    });

// A disk that stays bad or full, a permission that stays refused: from the n-th file operation
// of the rewrite on, every one fails, so that what a failing run does to clean up after itself
// fails too (the marker's removal after its write failed, a work file's removal on the way out).
// The files stay whole all the same, and one run without failures leaves them as one whole run
// does; a work file that could not be removed is left for that run to remove.
class PersistentFaults : public FaultInjection {};

bool isWorkFile(const std::string& name) {
  return name.ends_with(".NEW");
}

TEST_P(PersistentFaults, EveryFileOperationFailsFromTheNthOnAndNoFileIsLost) {
  const auto [operation, error] = GetParam();
  const Case c = fourOperations().at(operation);
  const CleanRun run = cleanRunOf(c);
  const Files& before = run.before;
  const Outcome& clean = run.outcome;
  const Files& after = run.after;
  Files afterWithoutBackups = after;
  std::erase_if(afterWithoutBackups,
                [](const auto& file) { return file.first.starts_with("AMBACKUP/"); });

  long markerTakenBackInVain = 0;  // runs whose marker failed to be written, then to go
  long workFilesLeft = 0;          // runs that could not remove a work file on their way out
  for (long n = 1; n <= clean.operations; ++n) {
    SCOPED_TRACE("operations from " + std::to_string(n) + " on failing with " +
                 std::strerror(error));
    writeDoorDirectory(c.usersBefore);
    const Outcome outcome = runOnTerminal(c.program, c.keys, n, error, true);
    checkFailedRun(c, outcome, error, before, after);
    bool markerWriteFailed = false;
    bool workFileLeft = false;
    for (std::size_t k = 0; k < outcome.failures.size(); ++k) {
      const fault_injection::InjectedFailure& made = outcome.failures[k];
      markerWriteFailed =
          markerWriteFailed ||
          (made.file == "AMAINT.PND" && (made.operation == "write" || made.operation == "flush"));
      // Not the first failure: the one that ended the run came before, this is its clean-up.
      if (k > 0 && made.operation == "delete" && isWorkFile(made.file) && fs::exists(made.file)) {
        workFileLeft = true;
      }
    }
    // The run took the marker back when its writing failed, and that failed too.
    markerTakenBackInVain += markerWriteFailed && fs::exists("AMAINT.PND") ? 1 : 0;
    workFilesLeft += workFileLeft ? 1 : 0;
    if (c.repeatable) {
      const Outcome next = runOnTerminal(c.program, c.keys, 0, 0);
      EXPECT_EQ(next.status, exit_status::kOk) << next.report;
      EXPECT_EQ(dataFileContents(), afterWithoutBackups) << "after one more run";
    }
  }
  std::cout << c.name << ": " << clean.operations << " runs failing from an operation on with "
            << std::strerror(error) << "; the marker failed to be written and to go in "
            << markerTakenBackInVain << ", a work file stayed in " << workFilesLeft << std::endl;
  // The clean-up paths were reached where the rewrite has them: every amaint rewrite records
  // pending work, the purges and AMCONV guard a work file.
  if (c.repeatable) {
    EXPECT_GT(markerTakenBackInVain, 0);
  }
  if (!c.rebuildsIndexFiles || c.purgesMessages || std::string(c.testName) == "UserPurge") {
    EXPECT_GT(workFilesLeft, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    FourRewrites, PersistentFaults,
    ::testing::Combine(::testing::Range<std::size_t>(0, fourOperations().size()),
                       ::testing::Values(EIO, ENOSPC, EACCES)),
    [](const ::testing::TestParamInfo<std::tuple<std::size_t, int>>& run) {
      return std::string(fourOperations().at(std::get<0>(run.param)).testName) + "_" +
             errorName(std::get<1>(run.param));
    });

// Between them the four runs fail every kind of file operation the programs make.
TEST(FaultInjectionCoverage, TheFourRewritesFailEveryKindOfFileOperation) {
  std::set<std::string> kinds;
  for (const Case& c : fourOperations()) {
    kinds.insert(c.failingKinds.begin(), c.failingKinds.end());
  }
  EXPECT_EQ(kinds, kEveryKind);
}

}  // namespace
}  // namespace amorada
