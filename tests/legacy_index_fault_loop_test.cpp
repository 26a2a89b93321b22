// amixcvrt's conversion made to fail at every file operation it makes, one after another: a
// loop that runs the whole conversion once per operation, kept with the slow tests.
#include <cerrno>
#include <filesystem>
#include <map>
#include <string>

#include "door/index_files.h"
#include "shared/exit_status.h"
#include "shared/fault_injection.h"
#include "tests/index_conversion_support.h"
#include "tests/test_support.h"

namespace amorada {
namespace {

namespace fs = std::filesystem;
using index_conversion_tests::IndexConversion;
using index_conversion_tests::kConvertedAlready;
using testing::directoryContents;
using testing::entryBytes;
using testing::readFile;
using testing::writeFile;

// Every file operation of a conversion failed in turn: the index files are as before the run or
// as after it, never in between; and one more run leaves them as one whole run does, with no
// entry written twice (a run that failed after it recorded its change is finished, not redone;
// one that failed after the record was removed finds the conversion made).
TEST_F(IndexConversion, AFailingStepChangesNoIndexFileAndTheNextRunMakesOneWholeConversion) {
  const std::string inx = "1,ANN,x\r\n2,BOB,y\r\n3,CAT,z\r\n";
  const auto freshDoor = [&] {
    testing::emptyCurrentDirectory();
    writeFile("AMAST.INX", inx);
    writeFile("AMINDEX.B", entryBytes(9, "BEA"));
  };
  freshDoor();
  const auto before = directoryContents();
  ASSERT_EQ(run(), exit_status::kOk) << report;
  const auto whole = directoryContents();
  ASSERT_EQ(whole.at("AMINDEX.B"), entryBytes(9, "BEA") + entryBytes(2, "BOB"));

  long failures = 0;
  for (long n = 1;; ++n) {
    ASSERT_LT(n, 300) << "the conversion never ran through";
    SCOPED_TRACE(n);
    freshDoor();
    ScreenConsole console;
    std::string said;
    fault_injection::failOperation(n, ENOSPC);
    const int status = runIndexConversion(console, said);
    const bool failed = fault_injection::injectedFailure().has_value();
    fault_injection::failOperation(0, 0);
    if (!failed) {
      EXPECT_EQ(status, exit_status::kOk);
      break;
    }
    ++failures;
    EXPECT_NE(status, exit_status::kOk) << said;
    auto files = directoryContents();
    if (files == whole) {
      // The change was whole before the failure: the next run finds it made.
      ScreenConsole next;
      std::string nextSaid;
      EXPECT_EQ(runIndexConversion(next, nextSaid), exit_status::kOk) << nextSaid;
      EXPECT_EQ(directoryContents(), whole);
      EXPECT_EQ(next.rowText(12), kConvertedAlready);
      continue;
    }
    const bool recorded = files.erase("AMAINT.PND") > 0;
    std::erase_if(files, [](const auto& file) { return file.first.ends_with(".NEW"); });
    for (const char* name : {"AMINDEX.A", "AMINDEX.B", "AMINDEX.C"}) {
      const auto was = before.find(name);
      const auto is = files.find(name);
      const auto after = whole.find(name);
      // Each file is either as before or as after; only a recorded change may be half in place.
      if (!recorded) {
        EXPECT_TRUE(is == files.end() ? was == before.end()
                                      : was != before.end() && is->second == was->second)
            << name << " changed by a run that recorded nothing";
      } else {
        EXPECT_TRUE((is == files.end() && was == before.end()) ||
                    (is != files.end() && ((was != before.end() && is->second == was->second) ||
                                           is->second == after->second)))
            << name;
      }
    }
    ScreenConsole next;
    std::string nextSaid;
    EXPECT_EQ(runIndexConversion(next, nextSaid), exit_status::kOk) << nextSaid;
    EXPECT_EQ(directoryContents(), whole);
  }
  EXPECT_GT(failures, 10);
}

}  // namespace
}  // namespace amorada
