#include "shared/user_master_file.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "shared/format_error.h"

namespace amorada {

void UserRecord::setText(TextField field, std::string_view value) {
  const std::size_t kept = std::min(value.size(), field.width);
  std::copy_n(value.begin(), kept, bytes.begin() + static_cast<std::ptrdiff_t>(field.offset));
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(field.offset + kept), field.width - kept,
              ' ');
}

std::int16_t UserRecord::timesOnToday() const {
  return static_cast<std::int16_t>(bytes[kTimesOnTodayOffset] |
                                   (bytes[kTimesOnTodayOffset + 1] << 8));
}

void UserRecord::setTimesOnToday(std::int16_t value) {
  const auto bits = static_cast<std::uint16_t>(value);
  bytes[kTimesOnTodayOffset] = static_cast<std::uint8_t>(bits & 0xFF);
  bytes[kTimesOnTodayOffset + 1] = static_cast<std::uint8_t>(bits >> 8);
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
  return file().readAt((std::int64_t{first} - 1) * static_cast<std::int64_t>(UserRecord::kLength),
                       bytes);
}

void UserMasterFile::writeRecord(std::int16_t k, const UserRecord& record) {
  file().writeRecord(k, record.bytes);
}

void UserMasterFile::writeRecords(std::int16_t first, std::span<const std::uint8_t> bytes) {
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
  if (first_ == 0 || k < first_ || k >= first_ + static_cast<std::int64_t>(held_)) {
    const auto wanted =
        std::min<std::size_t>(kBlockRecords, static_cast<std::size_t>(count_ - k + 1));
    block_.resize(wanted * UserRecord::kLength);
    first_ = k;
    held_ = users_.readRecords(k, block_) / UserRecord::kLength;
    if (held_ == 0) {
      first_ = 0;
      // The file ends inside or before this record.
      throw FileError("read", UserMasterFile::kName, ENODATA);
    }
  }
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
