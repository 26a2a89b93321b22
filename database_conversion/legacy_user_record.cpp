#include "database_conversion/legacy_user_record.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <span>
#include <vector>

#include "maintenance/backups.h"
#include "maintenance/door_files.h"
#include "shared/durable_files.h"
#include "shared/exit_status.h"
#include "shared/failure_status.h"
#include "shared/file_error.h"
#include "shared/format_error.h"
#include "shared/record_file.h"
#include "shared/run_lock.h"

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

// How many of the records of one layout in `block` hold a door date at the last visit's place
// (the same offset in both layouts).
std::int64_t recordsWithDates(std::span<const std::uint8_t> block, std::size_t recordLength) {
  std::int64_t dated = 0;
  for (std::size_t at = 0; at + recordLength <= block.size(); at += recordLength) {
    const auto date =
        block.subspan(at + UserRecord::kLastDateOn.offset, UserRecord::kLastDateOn.width);
    dated += isDoorDate(std::string_view(reinterpret_cast<const char*>(date.data()), date.size()));
  }
  return dated;
}

}  // namespace

bool isDoorDate(std::string_view text) {
  if (text.size() != 10 || text[2] != '-' || text[5] != '-') {
    return false;
  }
  int fields[3] = {};
  const std::size_t starts[3] = {0, 3, 6};
  const std::size_t widths[3] = {2, 2, 4};
  for (int f = 0; f < 3; ++f) {
    for (std::size_t i = starts[f]; i < starts[f] + widths[f]; ++i) {
      if (text[i] < '0' || text[i] > '9') {
        return false;
      }
      fields[f] = fields[f] * 10 + (text[i] - '0');
    }
  }
  const auto [month, day, year] = fields;
  if (month < 1 || month > 12 || year < 1980 || year > 2107) {
    return false;
  }
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day >= 1 && day <= days;
}

std::optional<std::string> legacyLayoutProblem() {
  std::optional<RecordFile> file;
  try {
    file.emplace(UserMasterFile::kName, LegacyUserRecord::kLength, OpenMode::kReadOnly);
  } catch (const FileError& failure) {
    if (failure.isMissingFile()) {
      return std::nullopt;  // the conversion's own screen says so, after its question
    }
    throw;
  }
  const std::int64_t length = file->length();
  const std::string sizes = file->name() + " is " + std::to_string(length) + " bytes";
  constexpr std::int64_t kLegacy = LegacyUserRecord::kLength;
  constexpr std::int64_t kCurrent = UserRecord::kLength;
  if (length % kLegacy != 0) {
    return sizes + ", not a whole number of 165-byte records" +
           (length % kCurrent == 0 ? " (but of 387-byte records: it looks converted already)"
                                   : "") +
           "; nothing was converted";
  }
  // A file of both lengths: where the dates lie tells the layouts apart. A file larger than the
  // largest the door keeps in 387-byte records cannot be one (and has too many 165-byte records
  // to be converted anyway).
  if (length % kCurrent != 0 || length / kCurrent > UserMasterFile::kMostRecords) {
    return std::nullopt;
  }
  // Both layouts start a record at every multiple of 165 * 387 bytes: the file is read in
  // blocks of that size, each holding whole records of both.
  constexpr std::int64_t kBlock = kLegacy * kCurrent / 3;  // 63855, the least common multiple
  static_assert(kBlock % kLegacy == 0 && kBlock % kCurrent == 0);
  std::vector<std::uint8_t> block(static_cast<std::size_t>(kBlock));
  std::int64_t legacyDated = 0;
  std::int64_t currentDated = 0;
  for (std::int64_t at = 0; at < length; at += kBlock) {
    const std::size_t read = file->readAt(at, block);
    const auto bytes = std::span<const std::uint8_t>(block).first(read);
    legacyDated += recordsWithDates(bytes, LegacyUserRecord::kLength);
    currentDated += recordsWithDates(bytes, UserRecord::kLength);
  }
  const bool currentMostlyDated = 2 * currentDated > length / kCurrent;
  const bool legacyMostlyDated = 2 * legacyDated > length / kLegacy;
  if (currentMostlyDated && !legacyMostlyDated) {
    return sizes +
           " and reads as 387-byte records (the last visits' dates are where those "
           "records hold them, not where 165-byte records do): it looks converted "
           "already; nothing was converted";
  }
  return std::nullopt;
}

UserRecord convertLegacyRecord(const LegacyUserRecord& legacy) {
  UserRecord record;  // all zero bytes
  const auto tail = legacy.bytes.begin() + LegacyUserRecord::kCommonLength;
  std::copy(legacy.bytes.begin(), tail, record.bytes.begin());
  std::copy(tail, legacy.bytes.end(), record.bytes.begin() + UserRecord::kDeletedFlagOffset);
  return record;
}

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
    // Read and written in blocks of about a megabyte of the new records.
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
            legacyBlock.begin() + static_cast<std::ptrdiff_t>(i) * LegacyUserRecord::kLength;
        std::copy_n(from, LegacyUserRecord::kLength, legacyRecord.bytes.begin());
        const UserRecord record = convertLegacyRecord(legacyRecord);
        block.insert(block.end(), record.bytes.begin(), record.bytes.end());
        console.printNumber(static_cast<long>(first + i));
      }
      work.writeAt((first - 1) * static_cast<std::int64_t>(UserRecord::kLength), block);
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
    return exitStatusFor(refused);
  } catch (const std::exception& failure) {
    const auto* fileError = dynamic_cast<const FileError*>(&failure);
    if (fileError != nullptr && fileError->isMissingFile()) {
      showOldFileNotFound(console);
    } else {
      report = "amconv: " + activity + ": " + failure.what();
    }
    return exitStatusFor(failure);
  }
}

}  // namespace amorada
