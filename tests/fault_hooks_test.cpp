// The test hooks of the checkpoint: the observer sees every file operation before it runs,
// failures that go on from the n-th operation, every operation of one name made to fail, and a
// clean-up that may not throw (the work-file guard's removal) made to fail all the same.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "shared/durable_files.h"
#include "shared/fault_injection.h"
#include "shared/file_error.h"
#include "tests/test_support.h"

namespace amorada {
namespace {

using testing::writeFile;

class FaultHooks : public testing::InTemporaryDirectory {
 protected:
  void TearDown() override {
    fault_injection::failOperation(0, 0);
    fault_injection::failEveryOperationNamed("rename", 0);
    fault_injection::failEveryOperationNamed("chmod", 0);
    fault_injection::setObserver(nullptr);
    InTemporaryDirectory::TearDown();
  }
};

TEST_F(FaultHooks, TheObserverSeesEachOperationBeforeItRunsAndFailuresGoOnFromTheNth) {
  writeFile("AMAST.DAT", "old contents");
  writeFile("AMAST.NEW", "new contents");
  std::vector<std::pair<std::string, std::string>> trace;
  bool renamedBeforeSeen = false;
  fault_injection::setObserver([&](const char* operation, const std::string& file) {
    if (std::string(operation) == "rename") {
      renamedBeforeSeen = !std::filesystem::exists("AMAST.NEW");
    }
    trace.emplace_back(operation, file);
  });
  fault_injection::failOperation(0, 0);
  replaceFile("AMAST.NEW", "AMAST.DAT");
  EXPECT_EQ(static_cast<long>(trace.size()), fault_injection::operationsCounted());
  EXPECT_NE(std::find(trace.begin(), trace.end(),
                      std::pair<std::string, std::string>{"rename", "AMAST.NEW"}),
            trace.end());
  EXPECT_FALSE(renamedBeforeSeen);

  // From the third operation on, every one fails: each is seen, each is recorded.
  writeFile("AMAST.NEW", "newer contents");
  trace.clear();
  fault_injection::failOperationsFrom(3, ENOSPC);
  EXPECT_THROW(replaceFile("AMAST.NEW", "AMAST.DAT"), FileError);
  ASSERT_EQ(trace.size(), 3u);
  const auto firstFailing = trace.back();
  for (const char* operation : {"stat", "open"}) {
    const bool stillFails = [&] {
      try {
        fault_injection::checkpoint(operation, "AMAST.DAT");
        return false;
      } catch (const FileError& failure) {
        return failure.error() == ENOSPC;
      }
    }();
    EXPECT_TRUE(stillFails) << operation;
  }
  ASSERT_EQ(fault_injection::injectedFailures().size(), 3u);
  EXPECT_EQ(fault_injection::injectedFailure()->operation, firstFailing.first);
  EXPECT_EQ(fault_injection::injectedFailure()->file, firstFailing.second);
  EXPECT_EQ(testing::readFile("AMAST.DAT"), "new contents");
}

TEST_F(FaultHooks, AWorkFileGuardWhoseRemovalFailsLeavesTheFileAndThrowsNothing) {
  writeFile("AMAST.NEW", "unfinished");
  fault_injection::failOperationsFrom(1, EIO);
  EXPECT_NO_THROW({ WorkFileGuard guard("AMAST.NEW"); });
  const auto failure = fault_injection::injectedFailure();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->operation, "delete");
  EXPECT_EQ(failure->file, "AMAST.NEW");
  EXPECT_TRUE(std::filesystem::exists("AMAST.NEW"));

  fault_injection::failOperation(0, 0);
  { WorkFileGuard guard("AMAST.NEW"); }
  EXPECT_FALSE(std::filesystem::exists("AMAST.NEW"));
}

// A file system that cannot do one kind of operation: every operation of that name fails, each
// time, the others run; a call a run carries on without fails only so, and is never counted.
TEST_F(FaultHooks, AnOperationNamedFailsEachTimeAndAnUncountedOneOnlyWhenNamed) {
  writeFile("AMAST.DAT", "old contents");
  fault_injection::failOperation(0, 0);
  EXPECT_EQ(fault_injection::uncountedCheckpoint("chmod", "AMAST.DAT"), 0);
  fault_injection::failEveryOperationNamed("rename", EXDEV);
  fault_injection::failEveryOperationNamed("chmod", EPERM);
  for (int attempt = 1; attempt <= 2; ++attempt) {
    writeFile("AMAST.NEW", "new contents");
    try {
      replaceFile("AMAST.NEW", "AMAST.DAT");
      ADD_FAILURE() << "the rename ran";
    } catch (const FileError& failure) {
      EXPECT_EQ(failure.error(), EXDEV);
      EXPECT_EQ(failure.operation(), "rename");
    }
    EXPECT_EQ(testing::readFile("AMAST.DAT"), "old contents");
  }
  const long counted = fault_injection::operationsCounted();
  EXPECT_EQ(fault_injection::uncountedCheckpoint("chmod", "AMAST.DAT"), EPERM);
  EXPECT_EQ(fault_injection::uncountedCheckpoint("chown", "AMAST.DAT"), 0);
  EXPECT_EQ(fault_injection::operationsCounted(), counted);
  const auto failures = fault_injection::injectedFailures();
  EXPECT_EQ(std::count_if(failures.begin(), failures.end(),
                          [](const auto& f) { return f.operation == "rename"; }),
            2);
  fault_injection::failEveryOperationNamed("rename", 0);
  writeFile("AMAST.NEW", "new contents");
  replaceFile("AMAST.NEW", "AMAST.DAT");
  EXPECT_EQ(testing::readFile("AMAST.DAT"), "new contents");
}

}  // namespace
}  // namespace amorada
