#include "shared/user_master_file.h"

#include <algorithm>
#include <cerrno>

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
    throw FormatError(file().name(), "holds " + std::to_string(count) +
                                         " records; the door numbers at most 32767");
  }
  return static_cast<std::int16_t>(count);
}

UserRecord UserMasterFile::readRecord(std::int16_t k) const {
  UserRecord record;
  file().readRecord(k, record.bytes);
  return record;
}

void UserMasterFile::writeRecord(std::int16_t k, const UserRecord& record) {
  file().writeRecord(k, record.bytes);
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
  file().lockRecord(k);
  if (!file().isStillNamed()) {
    file().unlockRecord(k);
    refuseReplacedFile();
  }
}
void UserMasterFile::unlockRecord(std::int16_t k) {
  file().unlockRecord(k);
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

}  // namespace amorada
