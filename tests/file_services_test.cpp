/*
 * Tests the shared file layer: case-blind name resolution, record files with reads, writes and
 * byte-range locks, deleting by a name test, replacing a file with its work file, reading text
 * lines, appending, and the fault_injection counter that all of them report to. The fixture makes
 * each test's fresh temporary directory current and disarms fault injection at both ends. Many
 * tests first run an operation disarmed and read operationsCounted. They then arm failOperation(n,
 * error) for each n in turn and check that the files on disk stay whole.
 */
#include "shared/door_names.h"
#include "shared/durable_files.h"
#include "shared/fault_injection.h"
#include "shared/file_error.h"
#include "shared/record_file.h"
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

namespace amorada {
namespace {

namespace fs = std::filesystem;

// Each test runs in a fresh directory of its own, which is the current directory meanwhile.
class FileServicesTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX of the string it is given, so the pattern must be a writable
  // buffer. A null result stops the test before the current directory is changed. The previous
  // directory is kept so that TearDown can go back to it.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "file_services_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    previous_ = fs::current_path();
    fs::current_path(directory_);
    fault_injection::failOperation(0, 0);
  }

  // Fault injection is disarmed first so no armed failure carries over to the next test. The
  // directory is left before it is removed with everything in it.
  void TearDown() override {
    fault_injection::failOperation(0, 0);
    fs::current_path(previous_);
    fs::remove_all(directory_);
  }

  // Binary and truncating, so CR bytes and exact lengths reach the disk as given. A failed ASSERT
  // here ends only this helper; the calling test carries on.
  static void writeFile(const std::string& name, const std::string& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << name;
  }

  // A file that cannot be opened reads as an empty string, not an error. Tests that need to know
  // whether a file exists ask fs::exists.
  static std::string readFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // The names in the current directory.
  static std::set<std::string> entries() {
    std::set<std::string> names;
    // Only the top level is listed, no recursion. Tests compare this set to prove that no work
    // file or stray spelling was left behind.
    for (const auto& entry : fs::directory_iterator(".")) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // Bytes whose value tells their offset, so a read from the wrong place shows.
  static std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
      // Example: i=1 gives 7, and i=256 gives 1793, whose low byte is 1, unlike the 0 at i=0. The
      // i/251 term therefore keeps bytes 256 apart from matching.
      bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    }
    return bytes;
  }

  static std::vector<std::uint8_t> bytesOf(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
  }

 private:
  fs::path directory_;
  fs::path previous_;
};

// Each row sets up the files on disk and asks for one name. The exact spelling wins over other
// spellings, a missing name comes back as asked (so a later create uses that spelling), and names
// that only contain it or are cut short never match.
TEST_F(FileServicesTest, ResolvesNamesWithoutRegardToCase) {
  struct Case {
    std::vector<std::string> onDisk;
    std::string asked;
    std::string expected;
    bool exists;
  };
  const Case cases[] = {
      {{"AMAST.DAT"}, "AMAST.DAT", "AMAST.DAT", true},
      {{"amast.dat"}, "AMAST.DAT", "amast.dat", true},
      {{"Amast.Dat", "AMSG.DAT"}, "AMAST.DAT", "Amast.Dat", true},
      {{}, "AMAST.DAT", "AMAST.DAT", false},
      {{"AMAST.DA", "AMAST.DATX", "XAMAST.DAT"}, "AMAST.DAT", "AMAST.DAT", false},
      {{"amast.dat", "AMAST.DAT", "Amast.Dat"}, "AMAST.DAT", "AMAST.DAT", true},
      {{"sub/amsg.inx"}, "sub/AMSG.INX", "sub/amsg.inx", true},
      // Only the last component is matched; the directory part is taken as it stands.
      {{"sub/amsg.inx"}, "SUB/AMSG.INX", "SUB/AMSG.INX", false},
  };
  // Everything is removed after each row so that no row sees another's files. A name with a
  // directory part first gets its directory made.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked + " -> " + c.expected);
    for (const auto& name : c.onDisk) {
      const fs::path path(name);
      if (path.has_parent_path()) {
        fs::create_directories(path.parent_path());
      }
      writeFile(name, "x");
    }
    EXPECT_EQ(resolveName(c.asked), c.expected);
    EXPECT_EQ(fileExists(c.asked), c.exists);
    for (const auto& entry : entries()) {
      fs::remove_all(entry);
    }
  }
}

// Two spellings and no exact one: EEXIST, with the spellings listed in byte order (upper case
// first).
TEST_F(FileServicesTest, SeveralSpellingsWithoutTheExactOneAreAnErrorNamingThem) {
  writeFile("amast.dat", "a");
  writeFile("Amast.Dat", "b");
  try {
    resolveName("AMAST.DAT");
    FAIL() << "no error";
  } catch (const FileError& error) {
    EXPECT_EQ(error.error(), EEXIST);
    EXPECT_EQ(error.file(), "AMAST.DAT");
    EXPECT_STREQ(error.what(), "resolve AMAST.DAT: several files match: Amast.Dat, amast.dat");
  }
  // Nothing is created or written when the name is ambiguous.
  EXPECT_THROW(RecordFile("AMAST.DAT", 387, OpenMode::kReadWriteCreate), FileError);
  // Both the create-mode open and the append refuse the ambiguous name instead of adding a third
  // spelling.
  EXPECT_THROW(appendToFile("AMAST.DAT", "x"), FileError);
  EXPECT_EQ(entries(), (std::set<std::string>{"amast.dat", "Amast.Dat"}));
  EXPECT_EQ(readFile("amast.dat"), "a");
  EXPECT_EQ(readFile("Amast.Dat"), "b");
}

// failOperation(0, 0) restarts the count, so each figure belongs to one call. The exact name costs
// one counted operation, while "AMSG.DAT", on disk only as amsg.dat, costs two.
TEST_F(FileServicesTest, AnExactNameIsFoundWithOneStatAndNoScan) {
  writeFile("AMAST.DAT", "");
  writeFile("amsg.dat", "");
  fault_injection::failOperation(0, 0);
  resolveName("AMAST.DAT");
  EXPECT_EQ(fault_injection::operationsCounted(), 1);
  fault_injection::failOperation(0, 0);
  resolveName("AMSG.DAT");
  EXPECT_EQ(fault_injection::operationsCounted(), 2);
}

// An existing file is opened under its spelling on disk; a missing one is created under the name
// exactly as asked, empty. A 387-byte file holds one record.
TEST_F(FileServicesTest, OpensTheFileOnDiskAndCreatesNewFilesWithTheGivenName) {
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

// 874 bytes hold 2 whole records (874 / 387, rounded down), and the last 100 bytes are no record.
// Records count from 1, so record 2 is bytes 387 to 773.
TEST_F(FileServicesTest, ReadsAndWritesWholeRecordsAndIgnoresATrailingPiece) {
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
  try {
    // Record 3 would start at byte 774 but has only 100 bytes, so a whole-record read fails as a
    // "read" error naming the file.
    file.readRecord(3, record);
    FAIL() << "record 3 is only 100 bytes in the file";
  } catch (const FileError& error) {
    EXPECT_EQ(error.operation(), "read");
    EXPECT_EQ(error.file(), "AMAST.DAT");
  }

  std::vector<std::uint8_t> bytes(300);
  // readAt returns the count it got: 300 asked at 774 gives 100, and an offset past the end gives
  // 0 with no error.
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
  // 874 bytes plus the 287 appended make 1161, exactly 3 records. writeAt at the length then
  // appends, giving 1165.
  EXPECT_EQ(file.recordCount(), 3);
  file.writeAt(file.length(), bytesOf("tail"));
  EXPECT_EQ(file.length(), 3 * 387 + 4);
  file.close();
  EXPECT_FALSE(file.isOpen());
}

// 0, 1 and 386 bytes are all short of a record, so there are none to read. kCreateFresh empties
// the 1000-byte file that was already there.
TEST_F(FileServicesTest, ShortFilesHaveNoRecordsAndTruncateEmptiesAWorkFile) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{386}}) {
    writeFile("AMAST.DAT", pattern(size));
    RecordFile file("AMAST.DAT", 387, OpenMode::kReadOnly);
    EXPECT_EQ(file.recordCount(), 0) << size;
    std::vector<std::uint8_t> record(387);
    EXPECT_THROW(file.readRecord(1, record), FileError) << size;
  }
  writeFile("AMAST.NEW", pattern(1000));
  RecordFile work("AMAST.NEW", 387, OpenMode::kCreateFresh);
  EXPECT_EQ(work.length(), 0);
  work.writeRecord(1, std::vector<std::uint8_t>(387, 'a'));
  work.flush();
  // After the move only the new object holds the descriptor, and closing it leaves exactly the one
  // record written.
  RecordFile moved(std::move(work));
  EXPECT_FALSE(work.isOpen());
  EXPECT_EQ(moved.recordCount(), 1);
  moved.close();
  EXPECT_EQ(readFile("AMAST.NEW"), std::string(387, 'a'));
}

// The write reaches the read-only descriptor and the system's EBADF comes back as the error; the
// bytes stay as they were.
TEST_F(FileServicesTest, AReadOnlyFileRefusesWrites) {
  writeFile("AMAST.DAT", pattern(387));
  RecordFile file("AMAST.DAT", 387, OpenMode::kReadOnly);
  try {
    file.writeRecord(1, std::vector<std::uint8_t>(387, 'Y'));
    FAIL() << "written through a read-only descriptor";
  } catch (const FileError& error) {
    EXPECT_EQ(error.operation(), "write");
    EXPECT_EQ(error.error(), EBADF);
  }
  EXPECT_EQ(readFile("AMAST.DAT"), pattern(387));
}

// Both objects live in one process, so these conflicts arise only because each open file
// description owns its locks. Classic fcntl locks belong to the process and would not conflict
// with each other here.
TEST_F(FileServicesTest, LocksConflictAcrossOpenFileDescriptions) {
  writeFile("AMAST.DAT", pattern(3 * 387));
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
  EXPECT_THROW(first.lockFile(), FileError);
  // The whole-file unlock also drops second's locks on records 1 and 3; otherwise first.lockFile
  // below would conflict.
  second.unlockFile();
  first.lockRecord(10);
  first.lockFile();

  // Closing releases every lock the file held.
  first.close();
  second.lockFile();
  second.unlockFile();
}

// The child holds a process-owned fcntl lock on record 2's bytes. It reports through the ready
// pipe and then blocks reading the done pipe, so the lock stays held while the parent tries its
// record locks.
TEST_F(FileServicesTest, RecordLocksConflictWithAnotherProcessesClassicLocks) {
  writeFile("AMAST.DAT", pattern(3 * 387));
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
    range.l_start = 387;
    range.l_len = 387;
    const char status = (fd >= 0 && ::fcntl(fd, F_SETLK, &range) == 0) ? 'y' : 'n';
    (void)!::write(ready[1], &status, 1);
    char wait;
    (void)!::read(done[0], &wait, 1);
    ::_exit(0);
  }
  char status = 'n';
  ASSERT_EQ(::read(ready[0], &status, 1), 1);
  ASSERT_EQ(status, 'y');
  {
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
  // The byte on done lets the child's read return so it exits and gives up its lock; waitpid then
  // collects it.
  ASSERT_EQ(::write(done[1], "x", 1), 1);
  int exitStatus = 0;
  ASSERT_EQ(::waitpid(child, &exitStatus, 0), child);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) {
    ::close(fd);
  }
}

// substr clamps at the end, so "AMINDE" stays six letters and fails the compare. Each char goes
// through unsigned char because toupper is undefined for negative values.
bool startsWithAmindex(std::string_view name) {
  std::string upper(name.substr(0, 7));
  for (char& c : upper) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return upper == "AMINDEX";
}

TEST_F(FileServicesTest, DeletesEveryFileWhoseNameMatches) {
  struct Entry {
    std::string name;
    bool directory;
    bool deleted;
  };
  // Five regular files match. AMINDEX.DIR also matches by name but is a directory and stays,
  // together with what it holds.
  const Entry table[] = {
      {"AMINDEX.A", false, true},   {"amindex.q", false, true}, {"AMINDEX", false, true},
      {"AMINDEX.BAK", false, true}, {"AMINDEXX", false, true},  {"AMINDEX.DIR", true, false},
      {"XAMINDEX", false, false},   {"AMINDE", false, false},   {"AMAST.DAT", false, false},
  };
  for (const auto& entry : table) {
    if (entry.directory) {
      fs::create_directory(entry.name);
      writeFile(entry.name + "/AMINDEX.B", "inside");
    } else {
      writeFile(entry.name, entry.name);
    }
  }
  // A link is deleted itself, whatever it points to (or if it points nowhere); the file or
  // directory it points to stays.
  fs::create_symlink("AMAST.DAT", "AMINDEX.LNK");
  fs::create_directory_symlink("AMINDEX.DIR", "AMINDEX.DL");
  fs::create_symlink("GONE", "amindex.old");

  // The 8 deleted are the five matching files and the three links; the directory link goes but its
  // directory stays, and the dangling link goes too.
  EXPECT_EQ(deleteFilesMatching(startsWithAmindex), 8);
  std::set<std::string> kept;
  for (const auto& entry : table) {
    if (!entry.deleted) {
      kept.insert(entry.name);
    }
  }
  EXPECT_EQ(entries(), kept);
  EXPECT_EQ(readFile("AMAST.DAT"), "AMAST.DAT");
  EXPECT_EQ(readFile("AMINDEX.DIR/AMINDEX.B"), "inside");

  // The count is of files deleted, so a second pass over what is left deletes nothing and returns
  // 0.
  EXPECT_EQ(deleteFilesMatching(startsWithAmindex), 0);
  EXPECT_EQ(entries(), kept);
}

TEST_F(FileServicesTest, AFileThatCannotBeDeletedIsReportedByName) {
  writeFile("AMINDEX.A", "a");
  // scan, stat AMINDEX.A, delete AMINDEX.A: the third operation fails.
  fault_injection::failOperation(3, EACCES);
  try {
    deleteFilesMatching(startsWithAmindex);
    FAIL() << "no error";
  } catch (const FileError& error) {
    EXPECT_EQ(error.operation(), "delete");
    EXPECT_EQ(error.file(), "AMINDEX.A");
    EXPECT_EQ(error.error(), EACCES);
    // The message is the operation, the name and the system's text for the error; the file is
    // still there afterwards.
    EXPECT_STREQ(error.what(), "delete AMINDEX.A: Permission denied");
  }
  EXPECT_EQ(entries(), std::set<std::string>{"AMINDEX.A"});
}

// The work file is also found whatever its case ("amast.new" asked for as AMAST.NEW). The result
// keeps the target's spelling on disk, or the asked name when no target exists, and no work file
// remains.
TEST_F(FileServicesTest, ReplaceFilePutsTheWorkFileInPlaceOfTheTarget) {
  struct Case {
    std::string targetOnDisk;  // empty: no target yet
    std::string expectedName;
  };
  const Case cases[] = {{"AMAST.DAT", "AMAST.DAT"}, {"amast.dat", "amast.dat"}, {"", "AMAST.DAT"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.targetOnDisk);
    if (!c.targetOnDisk.empty()) {
      writeFile(c.targetOnDisk, "old contents");
    }
    writeFile("amast.new", "new contents");
    replaceFile("AMAST.NEW", "AMAST.DAT");
    EXPECT_EQ(entries(), std::set<std::string>{c.expectedName});
    EXPECT_EQ(readFile(c.expectedName), "new contents");
    fs::remove(c.expectedName);
  }

  writeFile("AMAST.DAT", "old contents");
  try {
    // With no work file left from the loop, the replace fails as a missing file and the old target
    // is untouched.
    replaceFile("AMAST.NEW", "AMAST.DAT");
    FAIL() << "replaced by a missing work file";
  } catch (const FileError& error) {
    EXPECT_TRUE(error.isMissingFile()) << error.what();
  }
  EXPECT_EQ(readFile("AMAST.DAT"), "old contents");
}

TEST_F(FileServicesTest, TheNewFileKeepsTheOldOnesPermissionsAndOwner) {
  // The door may run as another user: after a purge it must still be able to use the file.
  writeFile("AMAST.DAT", "old contents");
  ASSERT_EQ(::chmod("AMAST.DAT", 0640), 0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown("AMAST.DAT", 12345, 54321), 0);
  }
  writeFile("AMAST.NEW", "new contents");
  ASSERT_EQ(::chmod("AMAST.NEW", 0600), 0);
  // The new file ends with the target's 0640, not its own 0600. The owner is checked only when
  // running as root, since only root can give a file to the other ids set above.
  replaceFile("AMAST.NEW", "AMAST.DAT");
  struct stat now {};
  ASSERT_EQ(::stat("AMAST.DAT", &now), 0);
  EXPECT_EQ(now.st_mode & 07777, 0640u);
  if (::geteuid() == 0) {
    EXPECT_EQ(now.st_uid, 12345u);
    EXPECT_EQ(now.st_gid, 54321u);
  }
  EXPECT_EQ(readFile("AMAST.DAT"), "new contents");
}

TEST_F(FileServicesTest, AFailureAtAnyStepOfAReplaceLeavesTheTargetWhole) {
  writeFile("AMAST.DAT", "old contents");
  writeFile("AMAST.NEW", "new contents");
  fault_injection::failOperation(0, 0);
  replaceFile("AMAST.NEW", "AMAST.DAT");
  // The disarmed run gives the number of steps; each step is then failed once with EIO.
  const long steps = fault_injection::operationsCounted();
  ASSERT_GE(steps, 7);  // two names, open, flush, close, rename, directory open/flush/close

  for (long step = 1; step <= steps; ++step) {
    SCOPED_TRACE(step);
    writeFile("AMAST.DAT", "old contents");
    writeFile("AMAST.NEW", "new contents");
    fault_injection::failOperation(step, EIO);
    try {
      replaceFile("AMAST.NEW", "AMAST.DAT");
      ADD_FAILURE() << "no error";
    } catch (const FileError& error) {
      EXPECT_EQ(error.error(), EIO);
    }
    const std::string target = readFile("AMAST.DAT");
    // Whatever the step, the target is whole, old or new. A step after the rename still reports
    // EIO even though the new contents are already in place.
    EXPECT_TRUE(target == "old contents" || target == "new contents") << target;
    // Either the rename happened (no work file left) or it did not (both files as they were).
    if (target == "old contents") {
      EXPECT_EQ(readFile("AMAST.NEW"), "new contents");
    } else {
      EXPECT_FALSE(fs::exists("AMAST.NEW"));
    }
  }
}

TEST_F(FileServicesTest, ErrorsTellTheOperationTheFileAndTheReason) {
  try {
    RecordFile file("AMAST.DAT", 387, OpenMode::kReadOnly);
    FAIL() << "opened a missing file";
  } catch (const FileError& error) {
    EXPECT_TRUE(error.isMissingFile());
    EXPECT_FALSE(error.isLockConflict());
    // A read-only open of a missing file creates nothing and reports "open", the name and the
    // system's text.
    EXPECT_STREQ(error.what(), "open AMAST.DAT: No such file or directory");
  }
  EXPECT_FALSE(fs::exists("AMAST.DAT"));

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
  EXPECT_THROW(readTextLines("AMAST.DAT", 5), FileError);
  // Removing a file that is not there returns false rather than throwing.
  EXPECT_FALSE(removeFileDurably("AMSG.DAT"));

  struct Case {
    const char* operation;
    int error;
    bool lockConflict;
    bool missing;
  };
  const Case cases[] = {
      {"lock", EAGAIN, true, false},    {"lock", EACCES, true, false},
      {"unlock", EAGAIN, false, false}, {"open", EACCES, false, false},
      {"lock", ENOENT, false, true},    {"open", ENOENT, false, true},
  };
  // Through lockFailure, both EAGAIN and EACCES count as a conflict, since either may come back
  // for a lock already held. The same EAGAIN from an unlock built as a plain FileError does not
  // count.
  for (const auto& c : cases) {
    // A failing lock call reports through lockFailure, every other call plainly.
    const FileError error = std::string_view(c.operation) == "lock"
                                ? lockFailure(c.operation, "X", c.error)
                                : FileError(c.operation, "X", c.error);
    EXPECT_EQ(error.isLockConflict(), c.lockConflict) << c.operation << " " << c.error;
    EXPECT_EQ(error.isMissingFile(), c.missing) << c.operation << " " << c.error;
  }
}

TEST_F(FileServicesTest, ReadsTextLines) {
  struct Case {
    std::string contents;
    std::size_t maxLines;
    std::vector<std::string> expected;
  };
  // Only LF ends a line, and a CR just before it is dropped. A lone CR stays inside the line
  // ("a\rb", "c\r"), a last line without LF still counts, and maxLines caps the result: 6 lines
  // give 5, and 0 gives none. High bytes come back unchanged.
  const Case cases[] = {
      {"", 5, {}},
      {"one\r\ntwo\r\n", 5, {"one", "two"}},
      {"one\ntwo", 5, {"one", "two"}},
      {"\n\r\n", 5, {"", ""}},
      {"a\rb\nc\r", 5, {"a\rb", "c\r"}},
      {"1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n", 5, {"1", "2", "3", "4", "5"}},
      {"1\r\n2\r\n", 0, {}},
      {"\x82\xE1\r\n", 5, {"\x82\xE1"}},
  };
  for (const auto& c : cases) {
    writeFile("X.CFG", c.contents);
    EXPECT_EQ(readTextLines("x.cfg", c.maxLines), c.expected) << c.contents;
  }

  // Lines of every length, so that line ends (CR and LF apart, too) fall across any buffer.
  std::string big;
  std::vector<std::string> expected;
  // Lines of lengths 0 to 399, about 80,600 bytes in all, so line ends land at every offset of any
  // buffer. CR and LF inside the pattern are made dots so that they cannot split a line.
  for (std::size_t i = 0; i < 400; ++i) {
    expected.push_back(pattern(i));
    std::replace(expected.back().begin(), expected.back().end(), '\n', '.');
    std::replace(expected.back().begin(), expected.back().end(), '\r', '.');
    big += expected.back() + "\r\n";
  }
  writeFile("BIG.TXT", big);
  EXPECT_EQ(readTextLines("BIG.TXT", 1000), expected);

  try {
    readTextLines("MISSING.CFG", 5);
    FAIL() << "read a missing file";
  } catch (const FileError& error) {
    EXPECT_TRUE(error.isMissingFile());
  }
}

TEST_F(FileServicesTest, AppendsToAFileFoundWithoutRegardToCase) {
  appendToFile("AMAINT.ERR", "first\r\n");
  appendToFile("AMAINT.ERR", "second\r\n");
  EXPECT_EQ(readFile("AMAINT.ERR"), "first\r\nsecond\r\n");
  // After the rename, appending under the upper-case name finds amaint.err instead of creating a
  // second file.
  fs::rename("AMAINT.ERR", "amaint.err");
  appendToFile("AMAINT.ERR", "third\r\n");
  EXPECT_EQ(entries(), std::set<std::string>{"amaint.err"});
  EXPECT_EQ(readFile("amaint.err"), "first\r\nsecond\r\nthird\r\n");
  // true: the file existed and was removed.
  EXPECT_TRUE(removeFileDurably("AMAINT.ERR"));
  EXPECT_TRUE(entries().empty());
}

TEST_F(FileServicesTest, FaultInjectionFailsTheArmedOperationAndNoOther) {
  writeFile("AMAST.DAT", pattern(2 * 387));
  // Opening costs a stat to resolve the name and then an open. recordCount asks the file's length
  // and costs a stat, which is the second one in the list below.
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
  const std::vector<std::string> operations = {"stat", "open", "read",   "lock",  "write", "unlock",
                                               "lock", "stat", "unlock", "flush", "close"};
  fault_injection::failOperation(0, 0);
  run();
  ASSERT_EQ(fault_injection::operationsCounted(), static_cast<long>(operations.size()));

  for (std::size_t n = 1; n <= operations.size(); ++n) {
    SCOPED_TRACE(n);
    // The count stops at n, so nothing after the failing operation is counted.
    fault_injection::failOperation(static_cast<long>(n), ENOSPC);
    try {
      run();
      ADD_FAILURE() << "no error";
    } catch (const FileError& error) {
      EXPECT_EQ(error.operation(), operations[n - 1]);
      EXPECT_EQ(error.error(), ENOSPC);
      EXPECT_EQ(error.file(), "AMAST.DAT");
    }
    EXPECT_EQ(fault_injection::operationsCounted(), static_cast<long>(n));
  }
  // Disarmed, the same run goes through, and the file is still whole.
  fault_injection::failOperation(0, 0);
  EXPECT_NO_THROW(run());
  // The record written is the one just read, so even runs that failed after the write leave the
  // same bytes.
  EXPECT_EQ(readFile("AMAST.DAT"), pattern(2 * 387));
}

}  // namespace
}  // namespace amorada
