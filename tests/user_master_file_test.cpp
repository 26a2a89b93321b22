#include "door/user_master_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "shared/durable_files.h"
#include "shared/format_error.h"
#include "tests/test_support.h"

namespace amorada {
namespace {

using testing::makeUser;
using testing::oldUserBytes;
using testing::readFile;
using testing::writeFile;
using testing::writeUsers;

TEST(UserRecord, FieldsStandAtTheirFixedOffsets) {
  const UserRecord record = makeUser({.logonName = "MARY JONES", .alias = "mj", .timesOnToday = 3});
  const std::string bytes = testing::recordBytes(record);
  EXPECT_EQ(bytes.substr(5, 25), "MARY JONES               ");
  EXPECT_EQ(bytes.substr(30, 10), "mj        ");
  EXPECT_EQ(bytes.substr(62, 10), "01-28-1992");
  EXPECT_EQ(record.logonName(), "MARY JONES               ");
  EXPECT_EQ(record.alias(), "mj        ");
  EXPECT_EQ(record.city(), "SPRINGFIELD         ");
  EXPECT_EQ(record.age(), "34");
  EXPECT_EQ(bytes[138], 3);
  EXPECT_EQ(bytes[139], 0);

  UserRecord raw;
  raw.bytes[138] = 0xFF;
  raw.bytes[139] = 0xFF;
  EXPECT_EQ(raw.timesOnToday(), -1);
  raw.bytes[138] = 0x00;
  raw.bytes[139] = 0x80;
  EXPECT_EQ(raw.timesOnToday(), -32768);
}

TEST(UserRecord, OnlyACapitalYMeansDeleted) {
  for (const int flag : {int{'Y'}, int{'y'}, int{' '}, 0, int{'N'}, 0xD9}) {
    UserRecord record = makeUser({});
    record.bytes[UserRecord::kDeletedFlagOffset] = static_cast<std::uint8_t>(flag);
    EXPECT_EQ(record.isDeleted(), flag == 'Y') << flag;
    const UserRecord before = record;
    record.markDeleted();
    EXPECT_TRUE(record.isDeleted());
    for (std::size_t i = 0; i < UserRecord::kLength; ++i) {
      if (i != UserRecord::kDeletedFlagOffset) {
        ASSERT_EQ(record.bytes[i], before.bytes[i]) << "byte " << i;
      }
    }
  }
}

class UserMasterFileTest : public testing::InTemporaryDirectory {};

TEST_F(UserMasterFileTest, CountsWholeRecordsOnly) {
  UserMasterFile users;
  users.open();  // a missing file is created empty
  EXPECT_TRUE(std::filesystem::exists("AMAST.DAT"));
  EXPECT_EQ(users.recordCount(), 0);
  writeFile("AMAST.DAT", std::string(386, 'x'));
  EXPECT_EQ(users.recordCount(), 0);
  writeUsers({makeUser({.alias = "ONE"}), makeUser({.alias = "TWO"})});
  {
    std::string bytes = readFile("AMAST.DAT") + std::string(100, 'z');
    writeFile("AMAST.DAT", bytes);
  }
  EXPECT_EQ(users.recordCount(), 2);
  EXPECT_EQ(users.readRecord(2).alias(), "TWO       ");
  EXPECT_EQ(users.readRecord(1).alias(), "ONE       ");
}

TEST_F(UserMasterFileTest, DeletingAUserChangesExactlyItsFlagByte) {
  writeUsers({makeUser({.alias = "ONE"}), makeUser({.alias = "TWO"}), makeUser({})});
  const std::string before = readFile("AMAST.DAT");
  UserMasterFile users;
  users.open();
  UserRecord second = users.readRecord(2);
  second.markDeleted();
  users.lockRecord(2);
  users.writeRecord(2, second);
  users.unlockRecord(2);
  users.close();
  std::string expected = before;
  expected[387 + 362] = 'Y';
  EXPECT_EQ(readFile("AMAST.DAT"), expected);
}

TEST_F(UserMasterFileTest, ALockHeldByAnotherOpenFileFailsAtOnce) {
  writeUsers({makeUser({}), makeUser({}), makeUser({})});
  UserMasterFile door;  // its own open file description, as the door's would be
  door.open();
  door.lockRecord(2);
  UserMasterFile users;
  users.open();
  try {
    users.lockRecord(2);
    FAIL() << "the record lock was granted twice";
  } catch (const FileError& failure) {
    EXPECT_TRUE(failure.isLockConflict()) << failure.what();
  }
  EXPECT_THROW(users.lockFile(), FileError);
  users.lockRecord(3);  // another record is free
  users.unlockRecord(3);
  door.unlockRecord(2);
  users.lockFile();
  EXPECT_THROW(door.lockRecord(1), FileError);
  users.close();  // closing releases the lock
  door.lockRecord(1);
}

// A lock taken on a file that another program has replaced meanwhile protects nothing: a write
// under it would land in a file nobody reads again. Both locks refuse it.
TEST_F(UserMasterFileTest, AFileReplacedWhileOpenCannotBeLocked) {
  for (const bool recordLock : {false, true}) {
    SCOPED_TRACE(recordLock ? "record lock" : "file lock");
    writeUsers({makeUser({.alias = "OLD"})});
    UserMasterFile users;
    users.open();
    // Another AMAINT compacts the file and puts a new one in its place.
    writeUsers({makeUser({.alias = "NEW"})}, "AMAST.NEW");
    replaceFile("AMAST.NEW", "AMAST.DAT");
    try {
      recordLock ? users.lockRecord(1) : users.lockFile();
      FAIL() << "the replaced file was locked";
    } catch (const FileError& failure) {
      EXPECT_TRUE(failure.isReplaced()) << failure.what();
      EXPECT_FALSE(failure.isLockConflict()) << failure.what();
    }
    UserMasterFile again;  // opened afresh, the new file locks
    again.open();
    recordLock ? again.lockRecord(1) : again.lockFile();
    EXPECT_EQ(again.readRecord(1).alias(), "NEW       ");
  }
}

TEST_F(UserMasterFileTest, MoreRecordsThanTheDoorCanNumberAreRefused) {
  {
    const int fd = ::open("AMAST.DAT", O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 32768L * 387), 0);  // sparse: no disk space used
    ::close(fd);
  }
  UserMasterFile users;
  users.open();
  EXPECT_THROW(users.recordCount(), FormatError);
  ASSERT_EQ(truncate("AMAST.DAT", 32767L * 387 + 386), 0);
  EXPECT_EQ(users.recordCount(), 32767);
}

// Reading in blocks gives every record as reading it alone does, across the blocks' edges; a file
// cut short meanwhile fails at the first record it no longer holds in full.
TEST_F(UserMasterFileTest, BlocksGiveEveryRecordAsItStandsAndFailAtAFileCutShort) {
  const int count = 2 * static_cast<int>(UserRecordBlocks::kBlockRecords) + 3;
  std::vector<UserRecord> records;
  for (int k = 1; k <= count; ++k) {
    records.push_back(makeUser({.alias = "U" + std::to_string(k)}));
  }
  writeUsers(records);
  UserMasterFile users;
  users.open();
  UserRecordBlocks blocks(users, users.recordCount());
  for (int k = 1; k <= count; ++k) {
    const auto n = static_cast<std::int16_t>(k);
    ASSERT_EQ(blocks.record(n).bytes, users.readRecord(n).bytes) << "record " << k;
  }

  UserRecordBlocks shortened(users, users.recordCount());
  ASSERT_EQ(truncate("AMAST.DAT", (count - 1) * 387L - 1), 0);
  EXPECT_EQ(shortened.record(1).bytes, records[0].bytes);
  EXPECT_EQ(shortened.record(static_cast<std::int16_t>(count - 2)).bytes,
            records[static_cast<std::size_t>(count - 3)].bytes);
  EXPECT_THROW(shortened.record(static_cast<std::int16_t>(count - 1)), FileError);
}

// Caller k as the door keeps it: a name, an alias, a city and the last visit `date` (blank: a
// caller whose visit the door never dated); the door's own areas hold bytes of every value. Every
// fifth caller is marked deleted, every seventh has a blank deletion flag.
UserRecord caller(int k, const std::string& date) {
  UserRecord record = makeUser({.logonName = "CALLER NUMBER " + std::to_string(k),
                                .alias = "C" + std::to_string(k),
                                .lastDateOn = date,
                                .city = k % 2 ? "SPRINGFIELD" : "SHELBYVILLE",
                                .deletedFlag = k % 5 == 0   ? 'Y'
                                               : k % 7 == 0 ? ' '
                                                            : 'N'});
  return record;
}

// The same caller as amconv leaves the record: the 222 bytes added in release 1.3 all zero.
UserRecord converted(int k, const std::string& date) {
  UserRecord record = caller(k, date);
  std::fill(record.bytes.begin() + 140, record.bytes.begin() + 362, std::uint8_t{0});
  return record;
}

std::string dateOf(int k) {
  return "0" + std::to_string(1 + k % 9) + "-" + std::to_string(10 + k % 18) + "-199" +
         std::to_string(k % 10);
}

// `count` callers of today's door, 387 bytes each (`record` makes them), the last visit blank
// where `undated(k)`.
std::string todaysFile(int count, const std::function<bool(int)>& undated,
                       UserRecord (*record)(int, const std::string&) = caller) {
  std::string bytes;
  for (int k = 1; k <= count; ++k) {
    bytes += testing::recordBytes(record(k, undated(k) ? "" : dateOf(k)));
  }
  return bytes;
}

// `count` callers in the 165-byte records of the door's releases 1.0 to 1.2.
std::string oldFile(int count, const std::function<bool(int)>& undated) {
  std::string bytes;
  for (int k = 1; k <= count; ++k) {
    bytes += oldUserBytes(caller(k, undated(k) ? "" : dateOf(k)));
  }
  return bytes;
}

// Which layout a file is read as, for files built as each door builds them. The two lengths
// share every multiple of 21285 bytes (129 old records, 55 of today's); a file of both is told
// by which reading explains its records, however many of its callers were never dated.
TEST_F(UserMasterFileTest, TheLayoutIsTheReadingThatExplainsTheRecordsBetter) {
  using L = UserFileLayout;
  const auto none = [](int) { return false; };
  const auto all = [](int) { return true; };
  const auto half = [](int k) { return k > 27; };  // 28 of 55 never dated
  const auto twoInThree = [](int k) { return k % 3 != 0; };
  // A sound file whose last record was cut short: its first 159 bytes.
  const std::string torn = testing::recordBytes(caller(4, dateOf(4))).substr(0, 159);
  const std::string tornUndated = testing::recordBytes(caller(4, "")).substr(0, 159);
  std::string blankOld;  // no name, alias, city or last visit; the door's areas hold their bytes
  for (int k = 1; k <= 129; ++k) {
    blankOld += oldUserBytes(
        makeUser({.logonName = "", .alias = "", .lastDateOn = "", .city = "", .deletedFlag = ' '}));
  }
  // 55 records of 387 bytes whose logon name, alias and city hold control bytes no door writes:
  // only the visit's date, the deletion flag and the zero bytes amconv leaves fit today's layout,
  // which explains them no better than the old one does. Neither is taken.
  std::string controlBytes;
  for (int k = 1; k <= 55; ++k) {
    std::string record(UserRecord::kLength, '\x01');
    record.replace(UserRecord::kLastDateOn.offset, 10, dateOf(k));
    std::fill(record.begin() + 140, record.begin() + 362, '\0');
    record[UserRecord::kDeletedFlagOffset] = 'N';
    controlBytes += record;
  }
  struct Case {
    const char* what;
    std::string file;
    L layout;
  } const cases[] = {
      // Today's door: 387-byte records.
      {"55 callers, 28 never dated (21285 bytes)", todaysFile(55, half), L::kCurrentRecords},
      {"55 converted callers, 28 never dated", todaysFile(55, half, converted), L::kCurrentRecords},
      {"55 callers, none dated", todaysFile(55, all), L::kCurrentRecords},
      {"3 callers and a 159-byte piece (1320 bytes)", todaysFile(3, none) + torn,
       L::kCurrentRecords},
      {"3 callers never dated and a piece", todaysFile(3, all) + tornUndated, L::kCurrentRecords},
      {"1 caller and a 108-byte piece (495 bytes)",
       todaysFile(1, none) + testing::recordBytes(caller(2, "")).substr(0, 108),
       L::kCurrentRecords},
      {"165 callers, all dated (63855 bytes)", todaysFile(165, none), L::kCurrentRecords},
      {"32725 callers, two in three never dated (12.7 MB)", todaysFile(32725, twoInThree),
       L::kCurrentRecords},
      // The door's releases 1.0 to 1.2: 165-byte records.
      {"1 old caller", oldFile(1, none), L::kOldRecords},
      {"3 old callers (495 bytes)", oldFile(3, none), L::kOldRecords},
      {"7 old callers, none dated", oldFile(7, all), L::kOldRecords},
      {"129 old callers (21285 bytes)", oldFile(129, none), L::kOldRecords},
      {"258 old callers, none dated (42570 bytes)", oldFile(258, all), L::kOldRecords},
      {"387 old callers, 28 in 55 never dated (63855 bytes)",
       oldFile(387, [](int k) { return k % 55 > 26; }), L::kOldRecords},
      {"32766 old callers, two in three never dated (5.4 MB)", oldFile(32766, twoInThree),
       L::kOldRecords},
      // Nothing tells the two apart.
      {"no bytes", "", L::kEitherRecords},
      {"21285 zero bytes", std::string(21285, '\0'), L::kEitherRecords},
      {"63855 blanks", std::string(63855, ' '), L::kEitherRecords},
      {"495 bytes of x", std::string(495, 'x'), L::kEitherRecords},
      {"129 old records, every field blank", blankOld, L::kEitherRecords},
      {"55 records of control bytes but their dates and flags", controlBytes, L::kEitherRecords},
      // Not a whole number of 165-byte records: never the old door's file.
      {"2 callers (774 bytes)", todaysFile(2, none), L::kNotOldRecords},
      {"2 old callers and a byte", oldFile(2, none) + "x", L::kNotOldRecords},
  };
  for (const auto& c : cases) {
    writeFile("AMAST.DAT", c.file);
    const RecordFile file("AMAST.DAT", UserRecord::kLength, OpenMode::kReadOnly);
    const UserFileReading reading = readUserFileLayout(file);
    SCOPED_TRACE(std::string(c.what) + ": as 165-byte records " +
                 std::to_string(reading.asOld.points) + " points in " +
                 std::to_string(reading.asOld.holding) + " of " +
                 std::to_string(reading.asOld.records) + ", as 387-byte records " +
                 std::to_string(reading.asCurrent.points) + " points in " +
                 std::to_string(reading.asCurrent.holding) + " of " +
                 std::to_string(reading.asCurrent.records));
    EXPECT_EQ(reading.layout, c.layout);
    EXPECT_EQ(userFileLayout(file), c.layout);
  }
}

}  // namespace
}  // namespace amorada
