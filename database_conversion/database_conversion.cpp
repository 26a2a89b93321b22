#include "database_conversion/database_conversion.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <span>
#include <vector>

#include "door/backups.h"
#include "door/door_files.h"
#include "shared/durable_files.h"
#include "shared/exit_status.h"
#include "shared/failure_status.h"
#include "shared/file_error.h"
#include "shared/format_error.h"
#include "shared/record_file.h"
#include "shared/run_lock.h"

#include "door/legacy_user_record.h"

namespace amorada {
namespace {

// The door's record numbers are 16-bit: a longer file cannot be numbered after conversion.
constexpr std::int64_t kMostRecords = 32767;

// The answer to a missing AMAST.DAT, the one failure the operator is told about on the screen.
void showOldFileNotFound(Console& console) {
  console.printLine();
  console.printLine();
  console.bell();
  console.bell();
  console.printLine("Old AMAST.DAT file NOT FOUND !!!!");
  console.printLine("Use this program ONLY if you are");
  console.printLine("CURRENTLY running v1.0, v1.1 or");
  console.printLine("v1.2 of Amorada !!!!! ");
}

// The warning and its question: whether the operator answered Y.
bool isToContinue(Console& console) {
  console.clearScreen();
  console.printLine("Amorada Database Conversion Utility  v1.0");
  console.printLine();
  console.printLine("DO NOT USE THIS UTILITY IF YOU ARE RUNNING");
  console.printLine("AMORADA v1.3 OR GREATER !!!!!!");
  console.printLine();
  console.print("Continue? <Y/N>: ");
  const std::string key = console.waitKey();
  return key == "y" || key == "Y";
}

// Writes the `count` records of `legacy` into `work` as records of today's door, in blocks of
// about a megabyte of the new records, the number of each drawn as it is converted.
void convertRecords(Console& console, const RecordFile& legacy, RecordFile& work,
                    std::int64_t count) {
  constexpr std::int64_t kBlockRecords = (std::int64_t{1} << 20) / UserRecord::kLength;
  std::vector<std::uint8_t> legacyBlock;
  std::vector<std::uint8_t> block;
  LegacyUserRecord legacyRecord;
  for (std::int64_t first = 1; first <= count; first += kBlockRecords) {
    const std::int64_t records = std::min(kBlockRecords, count - first + 1);
    legacyBlock.resize(static_cast<std::size_t>(records) * LegacyUserRecord::kLength);
    if (legacy.readAt((first - 1) * static_cast<std::int64_t>(LegacyUserRecord::kLength),
                      legacyBlock) != legacyBlock.size()) {
      // The file ends inside or before these records.
      throw FileError("read", legacy.name(), ENODATA);
    }
    block.clear();
    for (std::int64_t i = 0; i < records; ++i) {
      const auto from =
          legacyBlock.begin() + static_cast<std::ptrdiff_t>(i * LegacyUserRecord::kLength);
      std::copy_n(from, LegacyUserRecord::kLength, legacyRecord.bytes.begin());
      const UserRecord record = convertLegacyRecord(legacyRecord);
      block.insert(block.end(), record.bytes.begin(), record.bytes.end());
      console.printNumber(static_cast<long>(first + i));
    }
    work.writeAt((first - 1) * static_cast<std::int64_t>(UserRecord::kLength), block);
  }
}

}  // namespace

int runDatabaseConversion(Console& console, std::string& report) {
  report.clear();
  std::string activity = std::string("checking ") + UserMasterFile::kName;
  try {
    // A file that is not in the old layout is refused before the operator is asked anything.
    if (const std::optional<std::string> problem = legacyLayoutProblem()) {
      report = "amconv: " + *problem;
      return exit_status::kDataError;
    }
    activity = "waiting for the answer";
    if (!isToContinue(console)) {
      return exit_status::kOk;
    }

    activity = "starting";
    const RunLock runLock = takeRunLockForConversion();
    activity = std::string("opening ") + UserMasterFile::kName;
    RecordFile legacy(UserMasterFile::kName, LegacyUserRecord::kLength, OpenMode::kReadToCopy);
    const std::int64_t count = legacy.recordCount();
    if (count > kMostRecords) {
      throw FormatError(legacy.name(), std::to_string(count) +
                                           " records of 165 bytes, more than the 32767 that the "
                                           "door can number; nothing was converted");
    }

    activity = "converting " + legacy.name() + " into " + UserMasterFile::kWorkName;
    // Emptied first: records that a work file left behind by an earlier run holds beyond ours
    // must not end up in the new user master file.
    RecordFile work(UserMasterFile::kWorkName, UserRecord::kLength, OpenMode::kCreateFresh);
    WorkFileGuard workGuard(work.name());
    console.printLine();
    console.print("Working...");
    convertRecords(console, legacy, work, count);
    legacy.close();
    console.printLine();

    // One rename of the flushed work file: AMAST.DAT is the old file or the new one, never gone.
    activity = "putting " + work.name() + " in the place of " + legacy.name();
    // The file of 165-byte records stays in AMBACKUP, as it was.
    keepBackup(legacy.name(), BackupKind::kLink);
    replaceFile(work, legacy.name());
    workGuard.keep();
    console.printLine();
    console.printLine("Conversion Complete....!");
    return exit_status::kOk;
  } catch (const std::exception& failure) {
    const auto* fileError = dynamic_cast<const FileError*>(&failure);
    if (fileError != nullptr && fileError->isMissingFile()) {
      showOldFileNotFound(console);  // the screen's own words, and the line for standard error
    }
    FailureEnd end = failureEnd("amconv", activity, failure);
    report = std::move(end.line);
    return end.status;
  }
}

}  // namespace amorada
