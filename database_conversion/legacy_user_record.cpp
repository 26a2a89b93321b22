#include "database_conversion/legacy_user_record.h"

#include <algorithm>
#include <exception>

#include "shared/door_files.h"
#include "shared/exit_status.h"
#include "shared/file_services.h"
#include "shared/format_error.h"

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

}  // namespace

UserRecord convertLegacyRecord(const LegacyUserRecord& legacy) {
  UserRecord record;  // all zero bytes
  const auto tail = legacy.bytes.begin() + LegacyUserRecord::kCommonLength;
  std::copy(legacy.bytes.begin(), tail, record.bytes.begin());
  std::copy(tail, legacy.bytes.end(), record.bytes.begin() + UserRecord::kDeletedFlagOffset);
  return record;
}

int runDatabaseConversion(Console& console, std::string& report) {
  report.clear();
  std::string activity = "waiting for the answer";
  try {
    console.clearScreen();
    console.printLine("Amorada Database Conversion Utility  v1.0");
    console.printLine();
    console.printLine("DO NOT USE THIS UTILITY IF YOU ARE RUNNING");
    console.printLine("AMORADA v1.3 OR GREATER !!!!!!");
    console.printLine();
    console.print("Continue? <Y/N>: ");
    const std::string key = console.waitKey();
    if (key != "y" && key != "Y") {
      return exit_status::kOk;
    }

    activity = "starting";
    const RunLock runLock = takeRunLockForConversion();
    activity = std::string("opening ") + UserMasterFile::kName;
    RecordFile legacy(UserMasterFile::kName, LegacyUserRecord::kLength, OpenMode::kReadOnly);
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
    LegacyUserRecord legacyRecord;
    for (std::int64_t k = 1; k <= count; ++k) {
      legacy.readRecord(k, legacyRecord.bytes);
      work.writeRecord(k, convertLegacyRecord(legacyRecord).bytes);
      console.printNumber(static_cast<long>(k));
    }
    legacy.close();
    work.close();
    console.printLine();

    // One rename of the flushed work file: AMAST.DAT is the old file or the new one, never gone.
    activity = "putting " + work.name() + " in the place of " + legacy.name();
    // The file of 165-byte records stays in AMBACKUP, as it was.
    keepBackup(legacy.name(), BackupKind::kLink);
    replaceFile(work.name(), legacy.name());
    workGuard.keep();
    console.printLine();
    console.printLine("Conversion Complete....!");
    return exit_status::kOk;
  } catch (const WritingRefused& refused) {
    report = std::string("amconv: ") + refused.what();
    return exit_status::kLockHeld;
  } catch (const FileError& failure) {
    if (failure.isMissingFile()) {
      showOldFileNotFound(console);
      return exit_status::kFileFailure;
    }
    report = "amconv: " + activity + ": " + failure.what();
    return exit_status::kFileFailure;
  } catch (const FormatError& failure) {
    report = "amconv: " + activity + ": " + failure.what();
    return exit_status::kDataError;
  } catch (const InputEnded& ended) {
    report = "amconv: " + activity + ": " + ended.what();
    return exit_status::kInputEnded;
  } catch (const std::exception& failure) {
    report = "amconv: " + activity + ": " + failure.what();
    return exit_status::kSoftware;
  }
}

}  // namespace amorada
