#include "door/index_files.h"

#include "door/index_conversion_change.h"

#include <filesystem>
#include <set>

#include "shared/fault_injection.h"
#include "shared/file_error.h"
#include "tests/test_support.h"

namespace amorada {
namespace {

namespace fs = std::filesystem;
using testing::entryBytes;
using testing::readFile;
using testing::writeFile;

// One entry added as amixcvrt adds its entries: one change, whole or not at all.
void appendIndexEntry(char initial, std::int16_t recordNumber, std::string_view alias10) {
  IndexFileAppender appender;
  appender.append(initial, recordNumber, alias10);
  convertIntoIndexFiles(appender, {});
}

std::set<std::string> namesInDirectory() {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(".")) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

TEST(IndexEntryLayout, RecordNumberLittleEndianThenTenAliasBytes) {
  struct Case {
    std::int16_t recordNumber;
    std::string alias;
    std::string bytes;
  } const cases[] = {
      {1, "ANN       ", std::string("\x01\x00", 2) + "ANN       "},
      {300, "ANDY", std::string("\x2c\x01", 2) + "ANDY      "},           // filled with blanks
      {32767, "STARGAZER!!", std::string("\xff\x7f", 2) + "STARGAZER!"},  // cut to 10
      {-1, std::string("\0a\xc9 b\0\0\0\0\0", 10), std::string("\xff\xff\0a\xc9 b\0\0\0\0\0", 12)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recordNumber);
    EXPECT_EQ(entryBytes(c.recordNumber, c.alias), c.bytes);
    const IndexEntry entry(c.recordNumber, c.alias);
    EXPECT_EQ(entry.recordNumber(), c.recordNumber);
    EXPECT_EQ(entry.alias(), c.bytes.substr(2));
  }
}

TEST(IndexFileName, CapitalLettersHaveTheirOwnFileEveryOtherInitialSharesAmindex) {
  const std::pair<char, const char*> cases[] = {
      {'A', "AMINDEX.A"}, {'M', "AMINDEX.M"}, {'Z', "AMINDEX.Z"},  {'a', "AMINDEX"},
      {'z', "AMINDEX"},   {'0', "AMINDEX"},   {' ', "AMINDEX"},    {'[', "AMINDEX"},
      {'@', "AMINDEX"},   {'\0', "AMINDEX"},  {'\x80', "AMINDEX"}, {'\xc1', "AMINDEX"},
  };
  for (const auto& [initial, name] : cases) {
    SCOPED_TRACE(static_cast<int>(initial));
    EXPECT_EQ(indexFileName(initial), name);
  }
}

class IndexFiles : public testing::InTemporaryDirectory {};

TEST_F(IndexFiles, AppendCreatesTheFileThenWritesBehindTheWholeEntries) {
  appendIndexEntry('A', 3, "ANN       ");
  appendIndexEntry('a', 4, "andy      ");
  appendIndexEntry('A', 7, "ANDY      ");
  EXPECT_EQ(readFile("AMINDEX.A"), entryBytes(3, "ANN") + entryBytes(7, "ANDY"));
  EXPECT_EQ(readFile("AMINDEX"), entryBytes(4, "andy"));

  // A piece shorter than an entry at the end is overwritten by the next entry.
  writeFile("AMINDEX.B", entryBytes(1, "BOB") + std::string("\x05\x00"
                                                            "BIL",
                                                            5));
  appendIndexEntry('B', 9, "BILL");
  EXPECT_EQ(readFile("AMINDEX.B"), entryBytes(1, "BOB") + entryBytes(9, "BILL"));
}

TEST_F(IndexFiles, AppendFindsTheFileWhateverTheCaseOfItsName) {
  writeFile("amindex.c", entryBytes(1, "CAROL"));
  appendIndexEntry('C', 2, "CHUCK");
  IndexFileAppender appender;
  appender.append('C', 3, "CODY");
  appender.append('Z', 5, "ZED");
  appender.append('C', 4, "CURT");
  EXPECT_EQ(readFile("amindex.c"), entryBytes(1, "CAROL") + entryBytes(2, "CHUCK"));  // gathered
  convertIntoIndexFiles(appender, {});
  EXPECT_EQ(readFile("amindex.c"), entryBytes(1, "CAROL") + entryBytes(2, "CHUCK") +
                                       entryBytes(3, "CODY") + entryBytes(4, "CURT"));
  EXPECT_EQ(readFile("AMINDEX.Z"), entryBytes(5, "ZED"));
  EXPECT_EQ(namesInDirectory(), (std::set<std::string>{"amindex.c", "AMINDEX.Z"}));
}

TEST_F(IndexFiles, AFailingAppendThrowsAndLeavesTheFilesAsTheyWere) {
  appendIndexEntry('D', 1, "DAN");
  fs::create_directory("AMINDEX.E");  // in the way of the file
  EXPECT_THROW(appendIndexEntry('E', 2, "ED"), FileError);
  // Every file operation of one more append failed in turn: the file is as before or as after,
  // and no work file or record of the change is left.
  for (long n = 1;; ++n) {
    ASSERT_LT(n, 100);
    fault_injection::failOperation(n, ENOSPC);
    bool failed = false;
    try {
      appendIndexEntry('D', 3, "DOT");
    } catch (const FileError&) {
      failed = true;
    }
    fault_injection::failOperation(0, 0);
    if (!failed) {
      EXPECT_EQ(readFile("AMINDEX.D"), entryBytes(1, "DAN") + entryBytes(3, "DOT"));
      break;
    }
    SCOPED_TRACE(n);
    const std::string file = readFile("AMINDEX.D");
    if (fs::exists("AMAINT.PND")) {
      // Recorded: the next run finishes it (the work file is still there, or in place).
      finishIndexConversion("AMINDEX.D\r\n");
    }
    EXPECT_TRUE(file == entryBytes(1, "DAN") ||
                file == entryBytes(1, "DAN") + entryBytes(3, "DOT"));
    EXPECT_FALSE(fs::exists("AMAINT.PND"));
    EXPECT_FALSE(fs::exists("AMINDEX.D.NEW"));
    writeFile("AMINDEX.D", entryBytes(1, "DAN"));
  }
}

// What DOS's AMINDEX*.* matched, and nothing longer: a sysop's own files beside them stay.
TEST_F(IndexFiles, DeleteRemovesWhatAmindexStarDotStarMatchesAndKeepsEverythingElse) {
  EXPECT_EQ(deleteIndexFiles(), 0);  // none there: no failure
  for (const char* name :
       {"AMINDEX", "AMINDEX.A", "AMINDEX.BAK", "amindex.q", "AmIndex.Z", "AMINDEXX", "AMINDEX1.TXT",
        "AMINDEX.", "AMAST.DAT", "XAMINDEX", "AMINDE.A", "amindex-backup-2026.tar.gz",
        "AMINDEX12.A", "AMINDEX.ABCD", "AMINDEX.A.NEW"}) {
    writeFile(name, "x");
  }
  fs::create_directory("AMINDEX.DIR");
  EXPECT_EQ(deleteIndexFiles(), 8);
  EXPECT_EQ(namesInDirectory(),
            (std::set<std::string>{"AMAST.DAT", "XAMINDEX", "AMINDE.A", "AMINDEX.DIR",
                                   "amindex-backup-2026.tar.gz", "AMINDEX12.A", "AMINDEX.ABCD",
                                   "AMINDEX.A.NEW"}));
}

}  // namespace
}  // namespace amorada
