// What the repair takes out of a door file, kept in AMBACKUP: a kill at any moment of the keeping
// leaves no piece under a name that looks like a whole one, and the next keeping of the same
// bytes makes one file of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "door/taken_out.h"
#include "shared/fault_injection.h"
#include "test_support.h"

namespace amorada {
namespace {

namespace fs = std::filesystem;
using testing::directoryContents;
using testing::writeFile;

using TakenOut = testing::InTemporaryDirectory;

// The files in AMBACKUP whose names say they hold what was taken out of AMSG.DAT.
std::map<std::string, std::string> takenOutFiles() {
  std::map<std::string, std::string> found;
  if (!fs::is_directory("AMBACKUP")) {
    return found;
  }
  for (const auto& [name, bytes] : directoryContents("AMBACKUP")) {
    if (name.starts_with("AMBACKUP/AMSG.DAT.TAKEN-OUT-")) {
      found[name] = bytes;
    }
  }
  return found;
}

TEST_F(TakenOut, AKillAnywhereLeavesNoPieceUnderAWholeNameAndTheNextKeepingMakesOne) {
  const std::string bytes(5000, 'x');
  int operations = 0;
  // Before each file operation: what a kill right there leaves.
  fault_injection::setObserver([&](const char*, const std::string&) {
    ++operations;
    for (const auto& [name, held] : takenOutFiles()) {
      EXPECT_EQ(held, bytes) << name << " holds " << held.size() << " bytes at operation "
                             << operations;
    }
  });
  const std::string kept = keepTakenOut("AMSG.DAT", bytes, "20261213-170000");
  fault_injection::setObserver({});
  EXPECT_GT(operations, 4);
  EXPECT_EQ(kept, "AMBACKUP/AMSG.DAT.TAKEN-OUT-20261213-170000");
  EXPECT_EQ(takenOutFiles(), (std::map<std::string, std::string>{{kept, bytes}}));

  // A run killed after it wrote its work file: the next keeping of the same bytes names the
  // first one, and leaves no work file.
  writeFile("AMBACKUP/AMSG.DAT.TAKEN-OUT.NEW", bytes.substr(0, 100));
  EXPECT_EQ(keepTakenOut("AMSG.DAT", bytes, "20261214-170000"), kept);
  // Other bytes at the same moment get a name of their own.
  EXPECT_EQ(keepTakenOut("AMSG.DAT", "other", "20261213-170000"), kept + "-2");
  EXPECT_FALSE(fs::exists("AMBACKUP/AMSG.DAT.TAKEN-OUT.NEW"));
  EXPECT_EQ(takenOutFiles().size(), 2u);
}

}  // namespace
}  // namespace amorada
