/*
 * Keeps the user master file as fixed-length records. UserRecord edits fields in its own byte
 * array. userFileLayout tells the current layout from the older, shorter one by counting which
 * record length puts valid door dates at the last visit's place. UserMasterFile wraps a RecordFile
 * that open() creates; every access goes through file(), which throws until open() has run and
 * again after close(). Locks check afterwards that the name still leads to the locked file, and
 * UserRecordBlocks serves one-by-one scans from records read a block at a time.
 */
#include "shared/user_master_file.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <vector>

#include "shared/format_error.h"

namespace amorada {

void UserRecord::setText(TextField field, std::string_view value) {
  // A longer value is cut at the field's width and a shorter one is padded with blanks: "AB" in a
  // field of width 5 becomes "AB   ".
  const std::size_t kept = std::min(value.size(), field.width);
  std::copy_n(value.begin(), kept, bytes.begin() + static_cast<std::ptrdiff_t>(field.offset));
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(field.offset + kept), field.width - kept,
              ' ');
}

std::int16_t UserRecord::timesOnToday() const {
  // The count is stored low byte first: bytes 0x2C, 0x01 give 300, and 0xFF, 0xFF give -1 through
  // the signed cast.
  return static_cast<std::int16_t>(bytes[kTimesOnTodayOffset] |
                                   (bytes[kTimesOnTodayOffset + 1] << 8));
}

void UserRecord::setTimesOnToday(std::int16_t value) {
  // The unsigned cast keeps the two's complement bits, so -1 is stored as 0xFF, 0xFF and reads
  // back as -1.
  const auto bits = static_cast<std::uint16_t>(value);
  bytes[kTimesOnTodayOffset] = static_cast<std::uint8_t>(bits & 0xFF);
  bytes[kTimesOnTodayOffset + 1] = static_cast<std::uint8_t>(bits >> 8);
}

bool isDoorDate(std::string_view text) {
  // Only the form MM-DD-YYYY passes, such as "02-29-2024"; every other position must be a digit.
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
  // Gregorian rule: 2000 is a leap year, 2100 is not, and 2024 makes "02-29-2024" valid.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day >= 1 && day <= days;
}

namespace {

constexpr auto kOldRecordLength = static_cast<std::int64_t>(kOldUserRecordLength);

// How many of the records of one length in `block` hold a door date at the last visit's place
// (the same offset in both layouts).
std::int64_t recordsWithDates(std::span<const std::uint8_t> block, std::size_t recordLength) {
  std::int64_t dated = 0;
  // Only whole records are looked at; a partial record at the end of the block is ignored.
  for (std::size_t at = 0; at + recordLength <= block.size(); at += recordLength) {
    const auto date =
        block.subspan(at + UserRecord::kLastDateOn.offset, UserRecord::kLastDateOn.width);
    // The bool adds 1 for a valid date and 0 otherwise.
    dated += isDoorDate(std::string_view(reinterpret_cast<const char*>(date.data()), date.size()));
  }
  return dated;
}

}  // namespace

UserFileLayout userFileLayout(const RecordFile& file) {
  const std::int64_t length = file.length();
  constexpr std::int64_t kCurrent = UserRecord::kLength;
  // A length that is not a multiple of the old record length rules out the old layout at once.
  if (length % kOldRecordLength != 0) {
    return UserFileLayout::kNotOldRecords;
  }
  // A file of both lengths: where the dates lie tells the layouts apart. A file larger than the
  // largest the door keeps in 387-byte records cannot be one.
  if (length % kCurrent != 0 || length / kCurrent > UserMasterFile::kMostRecords) {
    return UserFileLayout::kOldRecords;
  }
  // Both layouts start a record at every multiple of 165 * 387 bytes: the file is read in
  // blocks of that size, each holding whole records of both.
  constexpr std::int64_t kBlock = kOldRecordLength * kCurrent / 3;  // 63855, the least common
  static_assert(kBlock % kOldRecordLength == 0 && kBlock % kCurrent == 0);
  std::vector<std::uint8_t> block(static_cast<std::size_t>(kBlock));
  std::int64_t oldDated = 0;
  std::int64_t currentDated = 0;
  // Every block starts at a multiple of kBlock, so both record lengths start a record at its first
  // byte; the last block may come back shorter.
  for (std::int64_t at = 0; at < length; at += kBlock) {
    const std::size_t read = file.readAt(at, block);
    const auto bytes = std::span<const std::uint8_t>(block).first(read);
    oldDated += recordsWithDates(bytes, static_cast<std::size_t>(kOldRecordLength));
    currentDated += recordsWithDates(bytes, UserRecord::kLength);
  }
  // A strict majority is needed: of 10 records, 6 must hold a valid date.
  const bool currentMostlyDated = 2 * currentDated > length / kCurrent;
  const bool oldMostlyDated = 2 * oldDated > length / kOldRecordLength;
  // Ties, and files where both layouts look dated, count as old, so such a file is refused rather
  // than taken as current.
  return currentMostlyDated && !oldMostlyDated ? UserFileLayout::kDatedAsCurrent
                                               : UserFileLayout::kOldRecords;
}

std::optional<std::string> oldLayoutRefusal() {
  std::optional<RecordFile> file;
  try {
    file.emplace(UserMasterFile::kName, UserRecord::kLength, OpenMode::kReadOnly);
  } catch (const FileError& failure) {
    if (failure.isMissingFile()) {
      return std::nullopt;  // made empty by the run that needs it
    }
    throw;
  }
  const std::int64_t length = file->length();
  // An empty file fits either layout and is not refused.
  if (length == 0 || userFileLayout(*file) != UserFileLayout::kOldRecords) {
    return std::nullopt;
  }
  return file->name() + " is " + std::to_string(length) +
         " bytes and reads as the 165-byte user records of the door's releases 1.0 to 1.2: "
         "convert it with amconv first; nothing was changed";
}

void UserMasterFile::open() {
  file_.emplace(kName, UserRecord::kLength, OpenMode::kReadWriteCreate);
}

RecordFile& UserMasterFile::file() {
  if (!file_) {
    throw FileError("use", kName, EBADF);
  }
  return *file_;
}

const RecordFile& UserMasterFile::file() const {
  if (!file_) {
    throw FileError("use", kName, EBADF);
  }
  return *file_;
}

std::int16_t UserMasterFile::recordCount() const {
  const std::int64_t count = file().recordCount();
  // Record numbers are int16, so a file with more than kMostRecords records is refused rather than
  // cut short.
  if (count > kMostRecords) {
    throw FormatError(file().name(), "is " + std::to_string(file().length()) + " bytes, " +
                                         std::to_string(count) +
                                         " records; the door numbers at most 32767");
  }
  return static_cast<std::int16_t>(count);
}

UserRecord UserMasterFile::readRecord(std::int16_t k) const {
  UserRecord record;
  file().readRecord(k, record.bytes);
  return record;
}

std::size_t UserMasterFile::readRecords(std::int16_t first, std::span<std::uint8_t> bytes) const {
  // Records are numbered from 1: record k starts at (k - 1) times the record length.
  return file().readAt((std::int64_t{first} - 1) * static_cast<std::int64_t>(UserRecord::kLength),
                       bytes);
}

void UserMasterFile::writeRecord(std::int16_t k, const UserRecord& record) {
  file().writeRecord(k, record.bytes);
}

void UserMasterFile::writeRecords(std::int16_t first, std::span<const std::uint8_t> bytes) {
  // Writes are refused unless they cover at least one record and only whole ones.
  if (bytes.empty() || bytes.size() % UserRecord::kLength != 0) {
    throw std::invalid_argument("not whole records");
  }
  file().writeAt((std::int64_t{first} - 1) * static_cast<std::int64_t>(UserRecord::kLength), bytes);
}

namespace {

// A lock is only good on the file that still carries the name AMAST.DAT: once another program
// has put a new file in its place, a change written under it would land in a file nobody
// reads again.
[[noreturn]] void refuseReplacedFile() {
  throw FileError("lock", UserMasterFile::kName, ESTALE,
                  "replaced by another program while it was open; try again later");
}

}  // namespace

void UserMasterFile::lockRecord(std::int16_t k) {
  lockRecords(k, 1);
}
void UserMasterFile::unlockRecord(std::int16_t k) {
  unlockRecords(k, 1);
}
void UserMasterFile::lockRecords(std::int16_t first, std::int16_t count) {
  // The lock comes first and the name check after it, so a replacement made before the lock took
  // hold is still caught; on refusal the lock is released before the throw.
  file().lockRecords(first, count);
  if (!file().isStillNamed()) {
    file().unlockRecords(first, count);
    refuseReplacedFile();
  }
}
void UserMasterFile::unlockRecords(std::int16_t first, std::int16_t count) {
  file().unlockRecords(first, count);
}
void UserMasterFile::lockFile() {
  file().lockFile();
  // Copying a file that is no longer AMAST.DAT would lose what changed in the new one.
  if (!file().isStillNamed()) {
    file().unlockFile();
    refuseReplacedFile();
  }
}
void UserMasterFile::unlockFile() {
  file().unlockFile();
}

void UserMasterFile::close() {
  if (file_) {
    file_->close();
    file_.reset();
  }
}

UserRecordBlocks::UserRecordBlocks(const UserMasterFile& users, std::int16_t count)
    : users_(users), count_(count) {}

std::span<const std::uint8_t> UserRecordBlocks::recordBytes(std::int16_t k) {
  if (k < 1 || k > count_) {
    throw std::invalid_argument("record number out of range");
  }
  // first_ is 0 while no block is held; a block is read again whenever k falls outside [first_,
  // first_ + held_).
  if (first_ == 0 || k < first_ || k >= first_ + static_cast<std::int64_t>(held_)) {
    // The block starts at k and never reaches past count_: with count_ 10 and k 8, three records
    // are read.
    const auto wanted =
        std::min<std::size_t>(kBlockRecords, static_cast<std::size_t>(count_ - k + 1));
    block_.resize(wanted * UserRecord::kLength);
    first_ = k;
    // held_ counts only the whole records actually read, so a file shorter than count_ records
    // serves fewer.
    held_ = users_.readRecords(k, block_) / UserRecord::kLength;
    if (held_ == 0) {
      first_ = 0;
      // The file ends inside or before this record.
      throw FileError("read", UserMasterFile::kName, ENODATA);
    }
  }
  // With first_ 8, record 9 is the second record of the block.
  return std::span<const std::uint8_t>(block_).subspan(
      static_cast<std::size_t>(k - first_) * UserRecord::kLength, UserRecord::kLength);
}

UserRecord UserRecordBlocks::record(std::int16_t k) {
  const std::span<const std::uint8_t> bytes = recordBytes(k);
  UserRecord record;
  std::copy(bytes.begin(), bytes.end(), record.bytes.begin());
  return record;
}

}  // namespace amorada
