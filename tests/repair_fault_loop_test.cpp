// amcheck --repair made to fail at every file operation it makes, one after another: a loop
// that runs the whole repair once per operation, kept with the slow tests.
#include <cerrno>
#include <exception>
#include <filesystem>
#include <map>
#include <string>

#include "tests/repair_support.h"

namespace amorada {
namespace {

using Files = std::map<std::string, std::string>;
using repair_tests::listed;
using repair_tests::Repair;
using repair_tests::repair;
using repair_tests::takenOutOf;
using testing::patch;
using testing::readFile;
using testing::writeFile;
namespace fs = std::filesystem;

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
    // Kept once, however many repairs it took.
    EXPECT_EQ(takenOutOf("AMSG.DAT"), takenOut);
  }
}

}  // namespace
}  // namespace amorada
