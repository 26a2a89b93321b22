#include "door/user_master_file.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <numeric>
#include <stdexcept>
#include <vector>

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

namespace {

constexpr auto kOldRecordLength = static_cast<std::int64_t>(kOldUserRecordLength);
constexpr auto kCurrentRecordLength = static_cast<std::int64_t>(UserRecord::kLength);
// Both lengths start a record at every multiple of their least common multiple: the file is read
// in blocks of that size, each holding whole records of both.
constexpr std::int64_t kLayoutBlock = std::lcm(kOldRecordLength, kCurrentRecordLength);
static_assert(kLayoutBlock == 21285);
// Blocks read at most, about a megabyte: a larger file is judged on that many spread over it.
constexpr std::int64_t kLayoutSampleBlocks = 48;

// Where a 165-byte record keeps the deletion flag.
constexpr std::size_t kOldDeletedFlagOffset = 140;
// The 222 bytes that the door added in the 387-byte layout, which amconv leaves zero.
constexpr std::size_t kAddedAreaOffset = 140;
constexpr std::size_t kAddedAreaLength = 222;

bool isBlankByte(std::uint8_t byte) {
  return byte == ' ' || byte == 0;
}

bool isBlank(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), isBlankByte);
}

// A byte that a name, an alias or a city may hold: printable ASCII, code page 437's accented
// letters (0x80 to 0xA5), or a zero byte of filler.
bool isTextByte(std::uint8_t byte) {
  return byte == 0 || (byte >= 0x20 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xA5);
}

// What one field says of the place a reading put a record: 1 it fits, 0 it is blank and says
// nothing, -1 it cannot be that field.
int textSign(std::span<const std::uint8_t> field) {
  if (isBlank(field)) {
    return 0;
  }
  // The door writes a value from the field's first byte on, its filler behind it.
  if (isBlankByte(field[0])) {
    return -1;
  }
  return std::all_of(field.begin(), field.end(), isTextByte) ? 1 : -1;
}

int dateSign(std::span<const std::uint8_t> field) {
  if (isBlank(field)) {
    return 0;  // a caller whose visit the door never dated
  }
  return isDoorDate(std::string_view(reinterpret_cast<const char*>(field.data()), field.size()))
             ? 1
             : -1;
}

// The door writes Y there, or leaves its filler: a blank, a zero byte, or N.
int flagSign(std::uint8_t flag) {
  return flag == 'Y' || flag == 'N' || isBlankByte(flag) ? 1 : -1;
}

std::span<const std::uint8_t> fieldOf(std::span<const std::uint8_t> record, TextField field) {
  return record.subspan(field.offset, field.width);
}

// Scores the records of one length in `block` into `score`. A record whose logon name, alias,
// city and last visit are all blank says nothing of where records start: it is counted but not
// scored. A piece at the end long enough to hold those four fields is scored on them alone: the
// door writes a record from its start, so a record cut short keeps them.
void scoreRecords(std::span<const std::uint8_t> block, std::size_t recordLength,
                  LayoutScore& score) {
  constexpr std::size_t kFieldsEnd = UserRecord::kLastDateOn.offset + UserRecord::kLastDateOn.width;
  const bool current = recordLength == UserRecord::kLength;
  for (std::size_t at = 0; at + kFieldsEnd <= block.size(); at += recordLength) {
    const bool whole = at + recordLength <= block.size();
    const auto record = block.subspan(at, std::min(recordLength, block.size() - at));
    ++score.records;
    const int signs[] = {textSign(fieldOf(record, UserRecord::kLogonName)),
                         textSign(fieldOf(record, UserRecord::kAlias)),
                         textSign(fieldOf(record, UserRecord::kCity)),
                         dateSign(fieldOf(record, UserRecord::kLastDateOn))};
    if (std::all_of(std::begin(signs), std::end(signs), [](int sign) { return sign == 0; })) {
      continue;
    }
    ++score.holding;
    for (const int sign : signs) {
      score.points += sign;
    }
    if (!whole) {
      break;
    }
    score.points +=
        flagSign(record[current ? UserRecord::kDeletedFlagOffset : kOldDeletedFlagOffset]);
    if (current && std::all_of(record.begin() + kAddedAreaOffset,
                               record.begin() + kAddedAreaOffset + kAddedAreaLength,
                               [](std::uint8_t byte) { return byte == 0; })) {
      ++score.points;  // as amconv made it
    }
  }
}

// Whether reading `a` explains the records better than reading `b`: at least one point per
// record that holds something, and at least one more than `b` has (none when `b` found no such
// record).
bool explainsBetter(const LayoutScore& a, const LayoutScore& b) {
  if (a.holding == 0 || a.points < a.holding) {
    return false;
  }
  // a.points / a.holding - b.points / b.holding >= 1, without division.
  return b.holding == 0 || a.points * b.holding - b.points * a.holding >= a.holding * b.holding;
}

}  // namespace

UserFileReading readUserFileLayout(const RecordFile& file) {
  UserFileReading reading;
  const std::int64_t length = file.length();
  if (length % kOldRecordLength != 0) {
    reading.layout = UserFileLayout::kNotOldRecords;
    return reading;
  }
  // Larger than the largest file of 387-byte records the door can number.
  if (length / kCurrentRecordLength > UserMasterFile::kMostRecords) {
    reading.layout = UserFileLayout::kOldRecords;
    return reading;
  }
  const std::int64_t blocks = (length + kLayoutBlock - 1) / kLayoutBlock;
  const std::int64_t sampled = std::min(blocks, kLayoutSampleBlocks);
  std::vector<std::uint8_t> block(static_cast<std::size_t>(kLayoutBlock));
  for (std::int64_t i = 0; i < sampled; ++i) {
    // Every block of a small file; of a larger one, the first, the last and others evenly
    // between them.
    const std::int64_t index = sampled == blocks ? i : i * (blocks - 1) / (sampled - 1);
    const std::size_t read = file.readAt(index * kLayoutBlock, block);
    const auto bytes = std::span<const std::uint8_t>(block).first(read);
    scoreRecords(bytes, kOldUserRecordLength, reading.asOld);
    scoreRecords(bytes, UserRecord::kLength, reading.asCurrent);
  }
  if (explainsBetter(reading.asOld, reading.asCurrent)) {
    reading.layout = UserFileLayout::kOldRecords;
  } else if (explainsBetter(reading.asCurrent, reading.asOld)) {
    reading.layout = UserFileLayout::kCurrentRecords;
  } else {
    reading.layout = UserFileLayout::kEitherRecords;
  }
  return reading;
}

UserFileLayout userFileLayout(const RecordFile& file) {
  return readUserFileLayout(file).layout;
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
  if (length == 0) {
    return std::nullopt;
  }
  const UserFileLayout layout = userFileLayout(*file);
  if (isTakenAsUsers(layout)) {
    return std::nullopt;
  }
  const std::string size = file->name() + " is " + std::to_string(length) + " bytes and reads ";
  if (layout == UserFileLayout::kOldRecords) {
    return size +
           "as the 165-byte user records of the door's releases 1.0 to 1.2: convert it with amconv "
           "first; nothing was changed";
  }
  return size +
         "as well as 387-byte user records as it does as the 165-byte ones of the door's releases "
         "1.0 to 1.2: if one of those releases wrote it, convert it with amconv first; if a later "
         "one did, let the door record a visit in it first, which tells the two apart; nothing "
         "was changed";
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
