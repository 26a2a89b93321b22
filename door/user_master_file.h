// AMAST.DAT, the door's user master file: one 387-byte record per user, no header. The door
// owns most of each record; the tools read a few fields, set the deletion flag and copy
// records whole.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/record_file.h"

namespace amorada {

// A text field: fixed width, no terminator, always taken whole with its filler.
struct TextField {
  std::size_t offset;
  std::size_t width;
};

class UserRecord {
 public:
  static constexpr std::size_t kLength = 387;

  static constexpr TextField kPinNumber{0, 5};
  static constexpr TextField kLogonName{5, 25};
  static constexpr TextField kAlias{30, 10};
  static constexpr TextField kCity{40, 20};
  static constexpr TextField kState{60, 2};
  static constexpr TextField kLastDateOn{62, 10};
  static constexpr TextField kLastTimeOn{72, 8};
  static constexpr TextField kSex{80, 1};
  static constexpr TextField kAge{81, 2};
  static constexpr std::size_t kTimesOnTodayOffset = 138;  // 16-bit signed, little-endian
  static constexpr std::size_t kDeletedFlagOffset = 362;   // 'Y' marks a deleted user

  std::string_view text(TextField field) const {
    return {reinterpret_cast<const char*>(bytes.data()) + field.offset, field.width};
  }
  // Writes `value` into the field, cut to its width or filled with blanks behind it.
  void setText(TextField field, std::string_view value);

  std::string_view pinNumber() const { return text(kPinNumber); }
  std::string_view logonName() const { return text(kLogonName); }
  std::string_view alias() const { return text(kAlias); }
  std::string_view city() const { return text(kCity); }
  std::string_view state() const { return text(kState); }
  std::string_view lastDateOn() const { return text(kLastDateOn); }
  std::string_view lastTimeOn() const { return text(kLastTimeOn); }
  std::string_view sex() const { return text(kSex); }
  std::string_view age() const { return text(kAge); }

  std::int16_t timesOnToday() const;
  void setTimesOnToday(std::int16_t value);

  std::uint8_t deletedFlag() const { return bytes[kDeletedFlagOffset]; }
  // Only a capital Y means deleted; a lower-case y, a blank or a zero byte is a live user.
  bool isDeleted() const { return isDeleted(bytes); }
  // The same test on a record's bytes where they lie (a block read in bulk).
  static bool isDeleted(std::span<const std::uint8_t> record) {
    return record[kDeletedFlagOffset] == 'Y';
  }
  void markDeleted() { bytes[kDeletedFlagOffset] = 'Y'; }

  std::array<std::uint8_t, kLength> bytes{};
};
static_assert(sizeof(UserRecord) == UserRecord::kLength);

// A date as the door writes the last visit, MM-DD-YYYY: a month from 01 to 12, a day that the
// month has (29 February in leap years only), a year the DOS clock can give (1980 to 2107).
bool isDoorDate(std::string_view text);

// The length of the user records of the door's releases 1.0 to 1.2 (LegacyUserRecord).
inline constexpr std::size_t kOldUserRecordLength = 165;

// How the bytes of AMAST.DAT read: as the 387-byte records of the door today, or as the 165-byte
// records of its releases 1.0 to 1.2, which amconv converts and nothing else may take as users.
// A whole number of 165-byte records is read both ways, and each reading is scored on what both
// layouts fix: the deletion flag's byte (362 of 387, 140 of 165), a last visit MM-DD-YYYY at
// offset 62, the logon name, alias and city holding text, and (387 only) the 222 bytes that
// amconv leaves zero. The size, or blank dates, decide nothing by themselves.
enum class UserFileLayout {
  kNotOldRecords,   // not a whole number of 165-byte records
  kOldRecords,      // 165-byte records explain the bytes better (or 387-byte ones cannot: too many)
  kCurrentRecords,  // 387-byte records explain the bytes better
  // Both readings fit as well as each other: no bytes at all, too little to tell, every record
  // blank (no name, alias, city or last visit), or bytes that neither reading explains.
  kEitherRecords,
};

// What one reading made of the records it read: a reading explains the file better than the
// other when it earns at least one point for each record that holds something, and at least one
// more than the other does.
struct LayoutScore {
  std::int64_t records = 0;  // records read this way (a piece at the end that reaches past the
                             // last visit counts as one)
  std::int64_t holding = 0;  // of them, those that hold a name, alias, city or last visit
  std::int64_t points = 0;  // theirs: one for each field that fits, less one for each that does not
};

struct UserFileReading {
  UserFileLayout layout = UserFileLayout::kEitherRecords;
  LayoutScore asOld;      // read as 165-byte records
  LayoutScore asCurrent;  // read as 387-byte records
};

// The layout of the user master file opened as `file` (with any record length). Reads it only
// when it is a whole number of 165-byte records and at most 32767 of 387 bytes: in blocks of
// 21285 bytes (the least common multiple of both lengths, where both start a record), all of
// them up to about a megabyte, else that much spread evenly over the file.
UserFileReading readUserFileLayout(const RecordFile& file);
UserFileLayout userFileLayout(const RecordFile& file);

// Whether amaint takes the records of a file of this layout as its users. It refuses a file that
// reads better as 165-byte records, and one that reads as well either way, until amconv has
// converted it.
inline bool isTakenAsUsers(UserFileLayout layout) {
  return layout == UserFileLayout::kNotOldRecords || layout == UserFileLayout::kCurrentRecords;
}

// Why amaint must not work on AMAST.DAT as it stands: it is not empty and is not taken as users
// (isTakenAsUsers), so that 165-byte records would be taken for other users. Nothing when it is
// missing, empty or read as 387-byte records. Only read.
std::optional<std::string> oldLayoutRefusal();

// AMAST.DAT opened shared with the door: no cache, every read goes to the file. Record
// numbers count from 1 and are 16-bit, as the door's are.
class UserMasterFile {
 public:
  static constexpr const char* kName = "AMAST.DAT";
  // The work file that takes AMAST.DAT's place after a compaction or a conversion.
  static constexpr const char* kWorkName = "AMAST.NEW";
  static constexpr std::int64_t kMostRecords = 32767;

  // Opens AMAST.DAT for reading and writing, creating it empty when missing.
  void open();
  // Records in the file now (a trailing piece shorter than a record is not counted). A file
  // of more than 32767 records throws FormatError: the door cannot number them.
  std::int16_t recordCount() const;
  UserRecord readRecord(std::int16_t k) const;
  // Reads the records from record `first` on into `bytes` (whole records) in one read; returns
  // how many bytes were read (fewer at the end of the file).
  std::size_t readRecords(std::int16_t first, std::span<std::uint8_t> bytes) const;
  void writeRecord(std::int16_t k, const UserRecord& record);
  // Writes whole records from record `first` on, in one write.
  void writeRecords(std::int16_t first, std::span<const std::uint8_t> bytes);
  // The record and file locks fail at once when another process holds them (a FileError with
  // isLockConflict()), and also when AMAST.DAT has been replaced since it was opened
  // (isReplaced()): open it again and find the record again.
  void lockRecord(std::int16_t k);
  void unlockRecord(std::int16_t k);
  // One lock over `count` records from record `first` on: it conflicts with a lock another
  // process holds on any of them.
  void lockRecords(std::int16_t first, std::int16_t count);
  void unlockRecords(std::int16_t first, std::int16_t count);
  void lockFile();
  void unlockFile();
  void close();

 private:
  RecordFile& file();
  const RecordFile& file() const;

  std::optional<RecordFile> file_;
};

// The records of AMAST.DAT read in blocks of about a megabyte, for the passes that go through
// every user: one read per block instead of one per record. The records are asked for in
// increasing order; each is as it stood when its block was read.
class UserRecordBlocks {
 public:
  static constexpr std::size_t kBlockRecords = (std::size_t{1} << 20) / UserRecord::kLength;

  // Reads records 1 to `count` of `users`, which must stay open meanwhile.
  UserRecordBlocks(const UserMasterFile& users, std::int16_t count);

  // The bytes of record k. A record that the file no longer holds in full is an error
  // (FileError, as UserMasterFile::readRecord).
  std::span<const std::uint8_t> recordBytes(std::int16_t k);
  UserRecord record(std::int16_t k);

 private:
  const UserMasterFile& users_;
  std::int16_t count_;
  std::vector<std::uint8_t> block_;
  std::int16_t first_ = 0;  // the record at the start of block_; 0 before the first read
  std::size_t held_ = 0;    // whole records in block_
};

}  // namespace amorada
