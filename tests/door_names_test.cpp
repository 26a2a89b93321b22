/*
 * Tests how a door file name is matched against the names on disk regardless of case, and how
 * every file whose name passes a test is deleted. Each test in the PlatformFileTest fixture writes
 * files, calls resolveName, fileExists, deleteFilesMatching or a call that opens a file, then
 * compares the set entries() returns and the files' bytes. fault_injection counts the file
 * operations and can fail a chosen one, so the tests check how many steps a lookup takes and which
 * name a failed delete reports.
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

#include "tests/platform_file_test.h"

namespace amorada {
namespace {

using DoorNames = PlatformFileTest;

// An exact spelling wins over other spellings of the same name. When nothing matches, the asked
// name comes back unchanged and fileExists is false. A name that is only near, such as AMAST.DA or
// XAMAST.DAT, never matches.
TEST_F(DoorNames, ResolvesNamesWithoutRegardToCase) {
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
    // Each case must start from an empty directory, or files from an earlier case would match.
    // remove_all also takes the sub folder with its file.
    for (const auto& entry : entries()) {
      fs::remove_all(entry);
    }
  }
}

// Two spellings and no exact one give EEXIST. The message lists the spellings in byte order, so
// Amast.Dat comes before amast.dat.
TEST_F(DoorNames, SeveralSpellingsWithoutTheExactOneAreAnErrorNamingThem) {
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
  EXPECT_THROW(appendToFile("AMAST.DAT", "x"), FileError);
  EXPECT_EQ(entries(), (std::set<std::string>{"amast.dat", "Amast.Dat"}));
  EXPECT_EQ(readFile("amast.dat"), "a");
  EXPECT_EQ(readFile("Amast.Dat"), "b");
}

// failOperation(0, 0) resets the count without failing anything. An exact name costs one
// operation, and a name that exists only in another case costs two.
TEST_F(DoorNames, AnExactNameIsFoundWithOneStatAndNoScan) {
  writeFile("AMAST.DAT", "");
  writeFile("amsg.dat", "");
  fault_injection::failOperation(0, 0);
  resolveName("AMAST.DAT");
  EXPECT_EQ(fault_injection::operationsCounted(), 1);
  fault_injection::failOperation(0, 0);
  resolveName("AMSG.DAT");
  EXPECT_EQ(fault_injection::operationsCounted(), 2);
}

// substr on a name shorter than seven characters takes what is there, so AMINDE becomes "AMINDE"
// and does not match. The cast to unsigned char keeps toupper defined for bytes above 127.
bool startsWithAmindex(std::string_view name) {
  std::string upper(name.substr(0, 7));
  for (char& c : upper) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return upper == "AMINDEX";
}

TEST_F(DoorNames, DeletesEveryFileWhoseNameMatches) {
  struct Entry {
    std::string name;
    bool directory;
    bool deleted;
  };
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

  // The eight are the five plain files marked deleted plus the three links, whatever each link
  // points to. AMINDEX.DIR passes the test but stays, and so does the file inside it. The links
  // are not in the table, so leaving them out of kept checks that they are gone.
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

  // A second pass finds nothing, returns 0 and raises no error.
  EXPECT_EQ(deleteFilesMatching(startsWithAmindex), 0);
  EXPECT_EQ(entries(), kept);
}

TEST_F(DoorNames, AFileThatCannotBeDeletedIsReportedByName) {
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
    EXPECT_STREQ(error.what(), "delete AMINDEX.A: Permission denied");
  }
  // The file that could not be deleted is still there after the error.
  EXPECT_EQ(entries(), std::set<std::string>{"AMINDEX.A"});
}

}  // namespace
}  // namespace amorada
