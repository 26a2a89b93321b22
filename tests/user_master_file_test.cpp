#include "shared/user_master_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shared/durable_files.h"
#include "shared/format_error.h"
#include "tests/test_support.h"

namespace amorada {
namespace {

using testing::makeUser;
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

}  // namespace
}  // namespace amorada
