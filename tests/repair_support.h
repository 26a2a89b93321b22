// What the tests of amcheck --repair share: the repair of the current folder with the check's
// options, the findings listed for a failure message, what a repair took out, and the fixture
// that starts each test in a sound door.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "amcheck/finding_codes.h"
#include "amcheck/repair.h"
#include "shared/fault_injection.h"
#include "shared/file_error.h"
#include "tests/sound_door.h"
#include "tests/test_support.h"

namespace amorada::repair_tests {

using integrity::CheckOptions;
using integrity::Report;
using testing::readFile;

inline const CheckOptions kOptions{.today = [] { return std::string(testing::kCheckToday); },
                                   .messageDayLimitText = std::nullopt,
                                   .userDayLimitText = std::nullopt,
                                   .holdsRunLock = false,
                                   .rootHandsOver = false};

inline integrity::RepairOutcome repair(bool dryRun = false) {
  return integrity::repairDoorDirectory(kOptions, dryRun);
}

inline std::string listed(const Report& report) {
  std::string text;
  for (const auto& finding : report.findings) {
    text += "\n  " + std::string(findingKind(finding.code).id) + " " + finding.file + ": " +
            finding.problem;
  }
  for (const auto& note : report.notes) {
    text += "\n  note: " + note;
  }
  return text;
}

// What a repair took out of `name`, from AMBACKUP/NAME.TAKEN-OUT-*; empty when nothing.
inline std::string takenOutOf(const std::string& name) {
  std::string bytes;
  if (!std::filesystem::is_directory("AMBACKUP")) {
    return bytes;
  }
  for (const auto& entry : std::filesystem::directory_iterator("AMBACKUP")) {
    if (entry.path().filename().string().starts_with(name + ".TAKEN-OUT-")) {
      bytes += readFile(entry.path());
    }
  }
  return bytes;
}

class Repair : public testing::InTemporaryDirectory {
 protected:
  void SetUp() override {
    InTemporaryDirectory::SetUp();
    testing::writeSoundDoor();
  }
  void TearDown() override {
    fault_injection::failOperation(0, 0);
    for (const char* call : {"link", "chown", "chmod"}) {
      fault_injection::failEveryOperationNamed(call, 0);
    }
    (void)takeFileWarnings();
    InTemporaryDirectory::TearDown();
  }
};

}  // namespace amorada::repair_tests
