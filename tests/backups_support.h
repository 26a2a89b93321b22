// What the tests of AMBACKUP share: AMORADA_BACKUPS set for a test, where a night is cut short,
// and the fixture with its door, its nights and the generations of AMAST.DAT's backup.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "amaint/main_menu.h"
#include "amaint/start_up.h"
#include "door/backups.h"
#include "door/run_state.h"
#include "shared/console.h"
#include "shared/descriptor.h"
#include "shared/fault_injection.h"
#include "tests/test_support.h"

namespace amorada::backups_tests {

namespace fs = std::filesystem;
using testing::directoryContents;
using testing::headerRecord;
using testing::makeUser;
using testing::readFile;
using testing::userFileBytes;
using testing::writeFile;

// AMORADA_BACKUPS as a test sets it, put back as it was when the test ends.
class BackupVariable {
 public:
  explicit BackupVariable(const char* value) {
    if (const char* was = std::getenv(kBackupGenerationsVariable)) {
      previous_ = was;
    }
    set(value);
  }
  ~BackupVariable() { set(previous_ ? previous_->c_str() : nullptr); }
  BackupVariable(const BackupVariable&) = delete;
  BackupVariable& operator=(const BackupVariable&) = delete;

 private:
  static void set(const char* value) {
    if (value == nullptr) {
      ::unsetenv(kBackupGenerationsVariable);
    } else {
      ::setenv(kBackupGenerationsVariable, value, 1);
    }
  }
  std::optional<std::string> previous_;
};

// Where a night is cut short: every file operation fails from the `occurrence`-th `operation`
// on `file` on, which leaves the files as a kill there does.
struct CutShort {
  const char* operation;
  const char* file;
  int occurrence;
  const char* when;
};
class Backups : public testing::InTemporaryDirectory {
 protected:
  void TearDown() override {
    fault_injection::failOperation(0, 0);
    for (const char* call : {"link", "chown", "chmod"}) {
      fault_injection::failEveryOperationNamed(call, 0);
    }
    fault_injection::setObserver({});
    (void)takeFileWarnings();
    InTemporaryDirectory::TearDown();
  }

  // AMBACKUP/AMAST.DAT, .1 ... holding these contents, the newest first.
  static void writeGenerations(const std::vector<std::string>& contents) {
    fs::create_directory(kBackupFolderName);
    for (std::size_t i = 0; i < contents.size(); ++i) {
      writeFile(
          std::string(kBackupFolderName) + "/" + generationName("AMAST.DAT", static_cast<int>(i)),
          contents[i]);
    }
  }

  // The backups of AMAST.DAT, the newest first, as long as the names follow one another.
  static std::vector<std::string> generations() {
    std::vector<std::string> found;
    for (int i = 0;; ++i) {
      const fs::path name = fs::path(kBackupFolderName) / generationName("AMAST.DAT", i);
      if (!fs::exists(name)) {
        return found;
      }
      found.push_back(readFile(name));
    }
  }

  // One night of cron: `amaint /X.CFG /MDAYS:30 /CDAYS:90` on 06-15-1992.
  static void night() { ASSERT_EQ(runOn("06-15-1992"), 0); }

  // The same run on `date` (MM-DD-YYYY); its exit status.
  static int runOn(const std::string& date) {
    ScreenConsole screen;
    RunState state;
    state.today = [date] { return date; };
    std::string report;
    return runMaintenance(screen, "/X.CFG /MDAYS:30 /CDAYS:90", state, realOperations(), report);
  }

  // Everything in AMBACKUP, by name.
  static std::map<std::string, std::string> backups() {
    auto files = directoryContents();
    std::erase_if(files, [](const auto& file) { return !file.first.starts_with("AMBACKUP/"); });
    return files;
  }

  // The number of the operation at which `cut` comes in a whole night on 06-15-1992 from the files
  // `freshDoor` writes.
  template <typename Door>
  static long operationAt(const CutShort& cut, const Door& freshDoor) {
    freshDoor();
    long number = 0;
    int seen = 0;
    fault_injection::setObserver([&](const char* operation, const std::string& file) {
      if (number == 0 && std::string_view(operation) == cut.operation && file == cut.file &&
          ++seen == cut.occurrence) {
        number = fault_injection::operationsCounted();
      }
    });
    fault_injection::failOperation(0, 0);  // counts from here
    const int status = runOn("06-15-1992");
    fault_injection::setObserver({});
    EXPECT_EQ(status, 0);
    return number;
  }

  // What the door has written by the start of night `n`: a caller who comes back, one who has
  // not for two years, a recent message and one too old, each named after the night.
  static void doorDayBefore(int n) {
    const std::string tag = std::to_string(n);
    writeFile("X.CFG", "1\r\n2\r\n3\r\n4\r\n5\r\n");
    writeFile("AMAST.DAT",
              userFileBytes({makeUser({.alias = "ANN", .lastDateOn = "06-01-1992"}),
                             makeUser({.alias = "OLD" + tag, .lastDateOn = "01-01-1990"})}));
    writeFile("AMSG.DAT",
              headerRecord("OLD" + tag, "04-01-1992") + headerRecord("NEW" + tag, "06-10-1992"));
    writeFile("AMSG.INX", " 1 , 1 ,OLD" + tag + "      \r\n 2 , 2 ,NEW" + tag + "      \r\n");
  }
};

}  // namespace amorada::backups_tests
