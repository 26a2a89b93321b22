/*
 * Exercises RecordFile, which reads and writes fixed-size records numbered from 1 in a file
 * matched on disk even when the case of its name differs, taking the file's length afresh on each
 * query. Records are locked by byte range or the whole file at once, and these locks conflict both
 * between two RecordFile objects in one process and with another process's classic fcntl locks.
 * Failures are FileErrors carrying the operation, file name and errno, classified as lock conflict
 * or missing file. Fault injection counts each system operation the class makes and can fail the
 * nth with a chosen errno.
 */
#include "shared/record_file.h"
#include "shared/door_names.h"
#include "shared/durable_files.h"
#include "shared/fault_injection.h"
#include "shared/file_error.h"
#include "shared/text_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tests/platform_file_test.h"

namespace amorada {
namespace {

using RecordFiles = PlatformFileTest;

TEST_F(RecordFiles, OpensTheFileOnDiskAndCreatesNewFilesWithTheGivenName) {
  // The file is on disk in lower case; opening it as AMAST.DAT uses that file and reports its real
  // name rather than creating a second one.
  writeFile("amast.dat", pattern(387));
  {
    RecordFile file("AMAST.DAT", 387, OpenMode::kReadWriteCreate);
    EXPECT_EQ(file.name(), "amast.dat");
    EXPECT_EQ(file.recordCount(), 1);
  }
  {
    RecordFile file("AMAST.NEW", 387, OpenMode::kReadWriteCreate);
    EXPECT_EQ(file.name(), "AMAST.NEW");
    EXPECT_EQ(file.recordCount(), 0);
  }
  EXPECT_EQ(entries(), (std::set<std::string>{"amast.dat", "AMAST.NEW"}));
  struct stat status {};
  ASSERT_EQ(::stat("AMAST.NEW", &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(status.st_size, 0);
}

TEST_F(RecordFiles, ReadsAndWritesWholeRecordsAndIgnoresATrailingPiece) {
  // 874 bytes: two whole records of 387 and a 100-byte piece, which recordCount does not count.
  const std::string original = pattern(2 * 387 + 100);
  writeFile("AMAST.DAT", original);
  RecordFile file("AMAST.DAT", 387, OpenMode::kReadWriteCreate);
  EXPECT_EQ(file.length(), 2 * 387 + 100);
  EXPECT_EQ(file.recordCount(), 2);

  std::vector<std::uint8_t> record(387);
  file.readRecord(2, record);
  EXPECT_EQ(record, bytesOf(original.substr(387, 387)));
  file.readRecord(1, record);
  EXPECT_EQ(record, bytesOf(original.substr(0, 387)));
  // Record 3 would span bytes 774 to 1160, but only 100 are there, so the read fails rather than
  // returning a short record.
  try {
    file.readRecord(3, record);
    FAIL() << "record 3 is only 100 bytes in the file";
  } catch (const FileError& error) {
    EXPECT_EQ(error.operation(), "read");
    EXPECT_EQ(error.file(), "AMAST.DAT");
  }

  std::vector<std::uint8_t> bytes(300);
  // readAt returns the count it read instead of failing: 100 of the 300 asked at offset 774, and 0
  // past the end.
  EXPECT_EQ(file.readAt(2 * 387, bytes), 100u);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 100),
            bytesOf(original.substr(2 * 387)));
  EXPECT_EQ(file.readAt(5000, bytes), 0u);

  // Writing record 2 changes exactly its bytes; the trailing piece stays as it was.
  const std::vector<std::uint8_t> changed(387, 'Y');
  file.writeRecord(2, changed);
  std::string expected = original;
  expected.replace(387, 387, std::string(387, 'Y'));
  EXPECT_EQ(readFile("AMAST.DAT"), expected);

  // The length is asked of the file each time: another writer's append is seen at once.
  std::ofstream(std::string("AMAST.DAT"), std::ios::binary | std::ios::app)
      << std::string(287, 'z');
  // 874 + 287 = 1161 = 3 * 387, so the piece becomes a third whole record.
  EXPECT_EQ(file.recordCount(), 3);
  file.writeAt(file.length(), bytesOf("tail"));
  EXPECT_EQ(file.length(), 3 * 387 + 4);
  file.close();
  EXPECT_FALSE(file.isOpen());
}

TEST_F(RecordFiles, ShortFilesHaveNoRecordsAndTruncateEmptiesAWorkFile) {
  // Any size below 387 bytes holds no record, so reading record 1 fails.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{386}}) {
    writeFile("AMAST.DAT", pattern(size));
    RecordFile file("AMAST.DAT", 387, OpenMode::kReadOnly);
    EXPECT_EQ(file.recordCount(), 0) << size;
    std::vector<std::uint8_t> record(387);
    EXPECT_THROW(file.readRecord(1, record), FileError) << size;
  }
  writeFile("AMAST.NEW", pattern(1000));
  // kCreateFresh empties the 1000 bytes already there before anything is written.
  RecordFile work("AMAST.NEW", 387, OpenMode::kCreateFresh);
  EXPECT_EQ(work.length(), 0);
  work.writeRecord(1, std::vector<std::uint8_t>(387, 'a'));
  work.flush();
  RecordFile moved(std::move(work));
  // The move leaves the source closed, and the target keeps the descriptor and the flushed record.
  EXPECT_FALSE(work.isOpen());
  EXPECT_EQ(moved.recordCount(), 1);
  moved.close();
  EXPECT_EQ(readFile("AMAST.NEW"), std::string(387, 'a'));
}

TEST_F(RecordFiles, AReadOnlyFileRefusesWrites) {
  writeFile("AMAST.DAT", pattern(387));
  RecordFile file("AMAST.DAT", 387, OpenMode::kReadOnly);
  try {
    file.writeRecord(1, std::vector<std::uint8_t>(387, 'Y'));
    FAIL() << "written through a read-only descriptor";
  } catch (const FileError& error) {
    EXPECT_EQ(error.operation(), "write");
    // The write reaches the system and fails with EBADF, leaving the bytes as they were.
    EXPECT_EQ(error.error(), EBADF);
  }
  EXPECT_EQ(readFile("AMAST.DAT"), pattern(387));
}

TEST_F(RecordFiles, LocksConflictAcrossOpenFileDescriptions) {
  writeFile("AMAST.DAT", pattern(3 * 387));
  // Both objects live in this one process, and classic fcntl locks never conflict within a
  // process, so the conflicts below show each open holds its own locks.
  RecordFile first("AMAST.DAT", 387, OpenMode::kReadWriteCreate);
  RecordFile second("AMAST.DAT", 387, OpenMode::kReadWriteCreate);

  first.lockRecord(2);
  try {
    second.lockRecord(2);
    FAIL() << "record 2 locked twice";
  } catch (const FileError& error) {
    EXPECT_TRUE(error.isLockConflict()) << error.what();
    EXPECT_EQ(error.operation(), "lock");
  }
  // The neighbours share no byte with record 2.
  second.lockRecord(1);
  // Record 3 is bytes 774-1160; like record 1 (0-386) it shares nothing with record 2's 387-773.
  second.lockRecord(3);
  try {
    second.lockFile();
    FAIL() << "file locked over a record lock";
  } catch (const FileError& error) {
    EXPECT_TRUE(error.isLockConflict()) << error.what();
  }

  first.unlockRecord(2);
  second.lockFile();
  // A file lock reaches beyond the end of the file, so records added later are covered too.
  EXPECT_THROW(first.lockRecord(10), FileError);
  // first can take neither record 10, past the end but inside second's file lock, nor the file
  // itself.
  EXPECT_THROW(first.lockFile(), FileError);
  second.unlockFile();
  // Once second unlocks, first may take record 10 and then the whole file: its own record lock
  // does not conflict with its own file lock.
  first.lockRecord(10);
  first.lockFile();

  // Closing releases every lock the file held.
  first.close();
  second.lockFile();
  second.unlockFile();
}

TEST_F(RecordFiles, RecordLocksConflictWithAnotherProcessesClassicLocks) {
  writeFile("AMAST.DAT", pattern(3 * 387));
  // ready carries the child's lock result to the parent; done holds the child, and its lock, until
  // the parent has finished trying.
  int ready[2];
  int done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The other process locks record 2 the way a door does, with a process-owned lock.
    const int fd = ::open("AMAST.DAT", O_RDWR);
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    // Bytes 387 to 773: record 2.
    range.l_start = 387;
    range.l_len = 387;
    const char status = (fd >= 0 && ::fcntl(fd, F_SETLK, &range) == 0) ? 'y' : 'n';
    (void)!::write(ready[1], &status, 1);
    // The child blocks on done, keeping its lock, then leaves with _exit so no test-framework
    // teardown or destructors run in the forked copy.
    char wait;
    (void)!::read(done[0], &wait, 1);
    ::_exit(0);
  }
  char status = 'n';
  ASSERT_EQ(::read(ready[0], &status, 1), 1);
  ASSERT_EQ(status, 'y');
  {
    // Scoped so the file is closed before the child is released.
    RecordFile file("AMAST.DAT", 387, OpenMode::kReadWriteCreate);
    try {
      file.lockRecord(2);
      ADD_FAILURE() << "record 2 locked while the other process holds it";
    } catch (const FileError& error) {
      EXPECT_TRUE(error.isLockConflict()) << error.what();
    }
    EXPECT_NO_THROW(file.lockRecord(1));
    EXPECT_NO_THROW(file.lockRecord(3));
  }
  ASSERT_EQ(::write(done[1], "x", 1), 1);
  int exitStatus = 0;
  ASSERT_EQ(::waitpid(child, &exitStatus, 0), child);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) {
    ::close(fd);
  }
}

TEST_F(RecordFiles, ErrorsTellTheOperationTheFileAndTheReason) {
  try {
    RecordFile file("AMAST.DAT", 387, OpenMode::kReadOnly);
    FAIL() << "opened a missing file";
  } catch (const FileError& error) {
    EXPECT_TRUE(error.isMissingFile());
    EXPECT_FALSE(error.isLockConflict());
    // The message is the operation, the name as asked, and the system's text for the error.
    EXPECT_STREQ(error.what(), "open AMAST.DAT: No such file or directory");
  }
  EXPECT_FALSE(fs::exists("AMAST.DAT"));

  // A directory under the file's name fails every open mode with EISDIR, at open itself.
  fs::create_directory("AMAST.DAT");
  for (OpenMode mode : {OpenMode::kReadOnly, OpenMode::kReadWriteCreate, OpenMode::kCreateFresh}) {
    try {
      RecordFile file("AMAST.DAT", 387, mode);
      ADD_FAILURE() << "opened a directory";
    } catch (const FileError& error) {
      EXPECT_EQ(error.error(), EISDIR) << error.what();
      EXPECT_EQ(error.operation(), "open");
    }
  }
  EXPECT_THROW(readTextLines("AMAST.DAT", 5, 64), FileError);
  // Removing AMSG.DAT, which this test never wrote, reports false instead of throwing.
  EXPECT_FALSE(removeFileDurably("AMSG.DAT"));

  struct Case {
    const char* operation;
    int error;
    bool lockConflict;
    bool missing;
  };
  // EAGAIN and EACCES mean a conflict only from a lock call; ENOENT means a missing file whether
  // from lock or open.
  const Case cases[] = {
      {"lock", EAGAIN, true, false},    {"lock", EACCES, true, false},
      {"unlock", EAGAIN, false, false}, {"open", EACCES, false, false},
      {"lock", ENOENT, false, true},    {"open", ENOENT, false, true},
  };
  for (const auto& c : cases) {
    // A failing lock call reports through lockFailure, every other call plainly.
    const FileError error = std::string_view(c.operation) == "lock"
                                ? lockFailure(c.operation, "X", c.error)
                                : FileError(c.operation, "X", c.error);
    EXPECT_EQ(error.isLockConflict(), c.lockConflict) << c.operation << " " << c.error;
    EXPECT_EQ(error.isMissingFile(), c.missing) << c.operation << " " << c.error;
  }
}

TEST_F(RecordFiles, FaultInjectionFailsTheArmedOperationAndNoOther) {
  writeFile("AMAST.DAT", pattern(2 * 387));
  auto run = [] {
    RecordFile file("AMAST.DAT", 387, OpenMode::kReadWriteCreate);
    std::vector<std::uint8_t> record(387);
    file.readRecord(1, record);
    file.lockRecord(1);
    file.writeRecord(1, record);
    file.unlockRecord(1);
    file.lockFile();
    (void)file.recordCount();
    file.unlockFile();
    file.flush();
    file.close();
  };
  // The order of the counted operations: opening stats then opens, recordCount stats again, and
  // each lock, write, flush and close counts once.
  const std::vector<std::string> operations = {"stat", "open", "read",   "lock",  "write", "unlock",
                                               "lock", "stat", "unlock", "flush", "close"};
  fault_injection::failOperation(0, 0);
  run();
  // Disarmed, the run counts exactly these eleven operations.
  ASSERT_EQ(fault_injection::operationsCounted(), static_cast<long>(operations.size()));

  for (std::size_t n = 1; n <= operations.size(); ++n) {
    SCOPED_TRACE(n);
    fault_injection::failOperation(static_cast<long>(n), ENOSPC);
    try {
      run();
      ADD_FAILURE() << "no error";
    } catch (const FileError& error) {
      EXPECT_EQ(error.operation(), operations[n - 1]);
      EXPECT_EQ(error.error(), ENOSPC);
      EXPECT_EQ(error.file(), "AMAST.DAT");
    }
    // Counting ends at the failed operation, n, with nothing after it counted.
    EXPECT_EQ(fault_injection::operationsCounted(), static_cast<long>(n));
  }
  // Disarmed, the same run goes through, and the file is still whole.
  fault_injection::failOperation(0, 0);
  EXPECT_NO_THROW(run());
  // Record 1 was written back with the bytes just read from it, so the file is unchanged.
  EXPECT_EQ(readFile("AMAST.DAT"), pattern(2 * 387));
}

}  // namespace
}  // namespace amorada
