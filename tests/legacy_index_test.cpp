/*
 * Tests reading the old comma-separated index AMAST.INX into entries of record number, alias and
 * third item, and the conversion that turns those entries into fixed-size index files. Reader
 * tests feed text straight to LegacyIndexReader and check entries or the FormatError message.
 * Conversion tests use the IndexConversion fixture: they write files into the current directory,
 * run the whole conversion and compare the full directory contents and screen rows. A second run
 * must detect that the conversion was already made. Malformed or missing input must be refused
 * before any index file is touched, and the result must match the maintenance program's rebuild.
 */
#include "door/legacy_index.h"
#include "index_conversion/index_conversion.h"

#include <filesystem>
#include <map>
#include <optional>

#include "amaint/index_rebuild_screen.h"
#include "door/index_files.h"
#include "door/index_rebuild.h"
#include "shared/exit_status.h"
#include "shared/fault_injection.h"
#include "shared/format_error.h"
#include "tests/index_conversion_support.h"
#include "tests/test_support.h"

namespace amorada {
namespace {

namespace fs = std::filesystem;
using index_conversion_tests::IndexConversion;
using index_conversion_tests::kConvertedAlready;
using testing::directoryContents;
using testing::entryBytes;
using testing::makeUser;
using testing::readFile;
using testing::writeFile;
using testing::writeUsers;

// Calls next() until atEnd(), so the input yields one entry per call. A FormatError thrown by
// next() is not caught here; it reaches the caller, and the refusal test depends on that. The name
// passed in is the file name the errors report.
std::vector<LegacyIndexEntry> readAll(std::string_view text) {
  LegacyIndexReader reader(text, "AMAST.INX");
  std::vector<LegacyIndexEntry> entries;
  while (!reader.atEnd()) {
    entries.push_back(reader.next());
  }
  return entries;
}

// Worked case: "  12 ,  ANN  ,  x " gives 12, "ANN  " and "x ": leading blanks go and trailing
// ones stay unless the item is quoted. One entry may span several lines, blank lines are skipped,
// and a final 0x1A byte is ignored.
TEST(LegacyIndexReader, ReadsItemsByTheOldIndexRules) {
  using E = LegacyIndexEntry;
  struct Case {
    const char* what;
    std::string text;
    std::vector<E> entries;
  } const cases[] = {
      {"two lines", "3,ANN,x\r\n7,ANDY,y\r\n", {E{3, "ANN", "x"}, E{7, "ANDY", "y"}}},
      {"quotes keep blanks and commas", "5,\" ANN, B \",\"p, q\"\r\n", {E{5, " ANN, B ", "p, q"}}},
      {"leading blanks dropped, trailing kept", "  12 ,  ANN  ,  x \r\n", {E{12, "ANN  ", "x "}}},
      {"blanks around a closing quote", "5, \"ANN\"  ,x\r\n", {E{5, "ANN", "x"}}},
      {"a quote inside an unquoted item", "4,AN\"N,x\"\r\n", {E{4, "AN\"N", "x\""}}},
      {"empty items", "4,,\r\n5,\"\",\"\"\r\n", {E{4, "", ""}, E{5, "", ""}}},
      {"an entry over three lines",
       "3\r\nANN\r\nx\r\n8,B\r\ny",
       {E{3, "ANN", "x"}, E{8, "B", "y"}}},
      {"LF and lone CR line ends, none at the end",
       "1,A,a\n2,B,b\r3,C,c",
       {E{1, "A", "a"}, E{2, "B", "b"}, E{3, "C", "c"}}},
      {"blank lines between and after entries, an end-of-file mark",
       "\r\n  \r\n1,A,a\r\n\r\n\r\n2,B,b\r\n \r\n\r\n\x1a",
       {E{1, "A", "a"}, E{2, "B", "b"}}},
      {"the whole 16-bit range, signs, leading zeros",
       "-32768,A,a\r\n32767,B,b\r\n+5,C,c\r\n007,D,d\r\n0,E,e\r\n",
       {E{-32768, "A", "a"}, E{32767, "B", "b"}, E{5, "C", "c"}, E{7, "D", "d"}, E{0, "E", "e"}}},
      {"bytes of every kind in an alias",
       std::string("1,\xc9\x01\xff\0z,x\r\n", 11),
       {E{1, std::string_view("\xc9\x01\xff\0z", 5), "x"}}},
      {"empty file", "", {}},
      {"blank lines only", "\r\n   \r\n\n", {}},
  };
  // ASSERT_EQ on the count leaves the whole test, so the cases after a failing one are not run;
  // SCOPED_TRACE names the case and the 1-based entry.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<LegacyIndexEntry> entries = readAll(c.text);
    ASSERT_EQ(entries.size(), c.entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      SCOPED_TRACE(i + 1);
      EXPECT_EQ(entries[i].recordNumber, c.entries[i].recordNumber);
      EXPECT_EQ(entries[i].alias, c.entries[i].alias);
      EXPECT_EQ(entries[i].third, c.entries[i].third);
    }
  }
}

// Each message is checked as a substring, so a case may give only part of it. The 23-digit case
// shows that the report cuts a long number to 20 digits followed by "...", and the ESC case shows
// a control byte written as \x1B.
TEST(LegacyIndexReader, RefusesWhatItCannotReadNamingTheEntry) {
  struct Case {
    std::string text;
    std::string message;  // what the report says, after "AMAST.INX: "
  } const cases[] = {
      {"3,ANN\r\n", "entry 1 (lines 1-2): the file ends before its third item"},
      {"3,ANN,x\r\n4", "entry 2 (line 2): the file ends before its alias"},
      {"3,ANN,x\r\n4,B,", "entry 2 (line 2): the file ends before its third item"},
      {"3,\"ANN,x\r\n", "entry 1 (line 1): the quote that opens its alias is not closed on line 1"},
      {"3,ANN,\"x", "entry 1 (line 1): the quote that opens its third item is not closed"},
      {"1,A,a\r\n3,\"ANN\"x,y\r\n",
       "entry 2 (line 2): characters follow the closing quote of its alias on line 2"},
      {"3,ANN,x,y\r\n", "entry 1 (line 1): more than three items on line 1"},
      {"3,ANN,\"x\",\r\n", "entry 1 (line 1): more than three items on line 1"},
      {"1,A,a\r\nabc,ANN,x\r\n",
       "entry 2 (line 2): record number \"abc\" is not a whole number from -32768 to 32767"},
      {"32768,A,a", "record number \"32768\" is not a whole number"},
      {"-32769,A,a", "record number \"-32769\" is not a whole number"},
      {"99999999999999999999999,A,a", "record number \"99999999999999999999\"... is not"},
      {",A,a", "record number \"\" is not a whole number"},
      {"3.0,A,a", "record number \"3.0\" is not a whole number"},
      {"-,A,a", "record number \"-\" is not a whole number"},
      {"\x1b[2J,A,a", "record number \"\\x1B[2J\" is not a whole number"},
      {"3 4,ANN,x", "entry 1 (line 1): record number \"3\" is followed by \"4\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Reaching ADD_FAILURE means readAll accepted the text. Only a FormatError is caught; any
    // other exception leaves the test and fails it.
    try {
      readAll(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const FormatError& error) {
      EXPECT_EQ(error.file(), "AMAST.INX");
      const std::string what = error.what();
      EXPECT_TRUE(what.starts_with("AMAST.INX: entry ")) << what;
      EXPECT_NE(what.find(c.message), std::string::npos) << what;
    }
  }
}

// Both aliases start with 'A', so only AMINDEX.A is written. Each entry takes 12 bytes: a
// little-endian 16-bit record number, then the alias padded with blanks to 10. Two entries give 24
// bytes.
TEST_F(IndexConversion, AppendsEveryEntryToTheFileOfItsInitialAndShowsTheCounts) {
  const std::string inx = "3,ANN,x\r\n7,ANDY,y\r\n";
  writeFile("AMAST.INX", inx);
  ASSERT_EQ(run(), exit_status::kOk) << report;
  EXPECT_EQ(report, "");
  EXPECT_EQ(directoryContents(),
            (std::map<std::string, std::string>{{"AMAST.INX", inx},
                                                {"AMINDEX.A", std::string("\x03\x00"
                                                                          "ANN       "
                                                                          "\x07\x00"
                                                                          "ANDY      ",
                                                                          24)}}));
  const std::vector<std::string> rows = {
      "Amorada DataBase Index Conversion",
      "                by",
      "       Morvale Door Software",
      "         v1.0    02/03/92",
  };
  for (int row = 1; row <= 4; ++row) {
    EXPECT_EQ(screen.rowText(row), rows[static_cast<std::size_t>(row - 1)]);
  }
  EXPECT_EQ(screen.rowText(10), "Loading Index File: 2");
  EXPECT_EQ(screen.rowText(12), "Converting Record : 2");
  for (const int row : {5, 6, 7, 8, 9, 11, 13}) {
    EXPECT_EQ(screen.rowText(row), "") << row;
  }

  // A second run finds the conversion made: it says so and writes nothing.
  const auto converted = directoryContents();
  // A fresh console, so the rows checked below come only from the second run; report is reused and
  // must stay empty.
  ScreenConsole again;
  ASSERT_EQ(runIndexConversion(again, report), exit_status::kOk) << report;
  EXPECT_EQ(report, "");
  EXPECT_EQ(directoryContents(), converted);
  EXPECT_EQ(again.rowText(10), "Loading Index File: 2");
  EXPECT_EQ(again.rowText(12), kConvertedAlready);
}

// A conversion is taken as made only when every entry of AMAST.INX stands at the end of its
// index file, whole and in the order of AMAST.INX; anything else is converted as always, every
// entry added behind the whole entries the file holds.
TEST_F(IndexConversion, OnlyAConversionWhoseEntriesEndEveryFileIsTakenAsMade) {
  // Each entryBytes value is one whole 12-byte entry; other has alias AXEL, which also files under
  // A.
  const std::string ann = entryBytes(1, "ANN");
  const std::string bob = entryBytes(2, "BOB");
  const std::string al = entryBytes(3, "AL");
  const std::string other = entryBytes(9, "AXEL");
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;  // the index files before the run
    bool made;
  };
  const Case cases[] = {
      {"each file holds its entries", {{"AMINDEX.A", ann + al}, {"AMINDEX.B", bob}}, true},
      {"behind other entries", {{"AMINDEX.A", other + ann + al}, {"AMINDEX.B", other + bob}}, true},
      {"in another order", {{"AMINDEX.A", al + ann}, {"AMINDEX.B", bob}}, false},
      {"one file missing", {{"AMINDEX.A", ann + al}}, false},
      {"an entry after them", {{"AMINDEX.A", ann + al + other}, {"AMINDEX.B", bob}}, false},
      {"a piece of an entry after them",
       {{"AMINDEX.A", ann + al}, {"AMINDEX.B", bob + "\x05"}},
       false},
      {"one entry missing", {{"AMINDEX.A", al}, {"AMINDEX.B", bob}}, false},
  };
  const std::string inx = "1,ANN,x\r\n2,BOB,y\r\n3,AL,z\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::emptyCurrentDirectory();
    writeFile("AMAST.INX", inx);
    for (const auto& [name, bytes] : c.files) {
      writeFile(name, bytes);
    }
    // Starts from the files as written. When the conversion is not taken as made, the expectation
    // is built as the conversion should leave them.
    std::map<std::string, std::string> expected = directoryContents();
    if (!c.made) {
      for (const auto& [name, added] :
           std::map<std::string, std::string>{{"AMINDEX.A", ann + al}, {"AMINDEX.B", bob}}) {
        std::string& file = expected[name];
        // Drops any trailing piece shorter than an entry, e.g. bob + "\x05" is 13 bytes and is cut
        // to 12. A missing file enters the map as an empty string, so it ends up holding just the
        // added entries.
        file.resize(file.size() - file.size() % 12);
        file += added;
      }
    }
    ScreenConsole console;
    std::string said;
    ASSERT_EQ(runIndexConversion(console, said), exit_status::kOk) << said;
    EXPECT_EQ(directoryContents(), expected);
    // Row 12 shows either the already-converted message or the count of the three converted
    // entries.
    EXPECT_EQ(console.rowText(12), c.made ? kConvertedAlready : "Converting Record : 3");
  }
}

// The alias's first byte picks the file: an upper-case letter X gives AMINDEX.X, and any other
// byte (a blank, a lower-case letter, '[') gives AMINDEX with no extension. An empty alias becomes
// ten blanks, so it files under AMINDEX.
TEST_F(IndexConversion, AliasesArePaddedOrCutAndTheirFirstByteChoosesTheFile) {
  writeFile("AMAST.INX",
            "9,\" BOB\",a\r\n"      // a blank inside the quotes: the initial is the blank
            "8, BOB,b\r\n"          // without quotes the blank is dropped
            "2,STARGAZER_42,c\r\n"  // cut to 10
            "5,andy,d\r\n"          // lower case
            "6,,e\r\n"              // empty: ten blanks
            "1,\"ZED, THE\",f\r\n"  // a comma inside quotes
            "-4,[BRACKET,g\r\n"     // the byte after Z
            "4,SAM,h\r\n"           // order of the file, not of the record numbers
            "3,SUE,i\r\n");
  ASSERT_EQ(run(), exit_status::kOk) << report;
  EXPECT_EQ(
      directoryContents(),
      (std::map<std::string, std::string>{
          {"AMAST.INX", readFile("AMAST.INX")},
          {"AMINDEX", entryBytes(9, " BOB") + entryBytes(5, "andy") + entryBytes(6, "          ") +
                          entryBytes(-4, "[BRACKET")},
          {"AMINDEX.B", entryBytes(8, "BOB")},
          {"AMINDEX.S", entryBytes(2, "STARGAZER_") + entryBytes(4, "SAM") + entryBytes(3, "SUE")},
          {"AMINDEX.Z", entryBytes(1, "ZED, THE")},
      }));
  // The third entry of AMINDEX, at byte 24, is record 6 in little-endian form followed by ten
  // blanks.
  EXPECT_EQ(readFile("AMINDEX").substr(24, 12), std::string("\x06\x00          ", 12));
  EXPECT_EQ(screen.rowText(12), "Converting Record : 9");
}

// Lower-case names are found and kept as they are. The 1-byte piece after the whole entry is
// dropped, and the new entry is appended after the 12 bytes of AL.
TEST_F(IndexConversion, FindsItsFilesWhateverTheCaseAndAddsBehindWhatTheyHold) {
  writeFile("amast.inx", "2,ANN,x\r\n");
  writeFile("amindex.a", entryBytes(1, "AL") + "\x05");  // and a piece shorter than an entry
  ASSERT_EQ(run(), exit_status::kOk) << report;
  EXPECT_EQ(directoryContents(), (std::map<std::string, std::string>{
                                     {"amast.inx", "2,ANN,x\r\n"},
                                     {"amindex.a", entryBytes(1, "AL") + entryBytes(2, "ANN")},
                                 }));
}

// With zero entries, both labels appear with no count and no index file is created.
TEST_F(IndexConversion, AnEmptyOldIndexShowsBothLabelsWithoutNumbersAndWritesNothing) {
  writeFile("AMAST.INX", "");
  ASSERT_EQ(run(), exit_status::kOk) << report;
  EXPECT_EQ(screen.rowText(10), "Loading Index File:");
  EXPECT_EQ(screen.rowText(12), "Converting Record :");
  EXPECT_EQ(directoryContents(), (std::map<std::string, std::string>{{"AMAST.INX", ""}}));
}

// Every alias starts with 'M', so all 1500 entries land in AMINDEX.M in file order.
TEST_F(IndexConversion, ConvertsMoreEntriesThanTheOldTableHeld) {
  std::string inx;
  std::string expected;
  for (int i = 1; i <= 1500; ++i) {
    inx += std::to_string(i) + ",MEMBER" + std::to_string(i) + ",x\r\n";
    expected += entryBytes(static_cast<std::int16_t>(i), "MEMBER" + std::to_string(i));
  }
  writeFile("AMAST.INX", inx);
  ASSERT_EQ(run(), exit_status::kOk) << report;
  EXPECT_EQ(readFile("AMINDEX.M"), expected);
  EXPECT_EQ(screen.rowText(10), "Loading Index File: 1500");
  EXPECT_EQ(screen.rowText(12), "Converting Record : 1500");
}

// 70000 is outside -32768..32767, so the run exits with kDataError. Row 10 reads 3 because the bad
// third entry was reached during loading. Row 12 stays empty because converting never began, and
// AMINDEX.A is unchanged.
TEST_F(IndexConversion, AMalformedOldIndexIsRefusedBeforeAnyIndexFileIsTouched) {
  // The bad entry is the last: every good one before it was loaded, none written.
  writeFile("AMAST.INX", "1,ANN,x\r\n2,BOB,y\r\n70000,CAT,z\r\n");
  writeFile("AMINDEX.A", entryBytes(9, "ALF"));
  const auto before = directoryContents();
  EXPECT_EQ(run(), exit_status::kDataError);
  EXPECT_EQ(report,
            "amixcvrt: loading the old index: AMAST.INX: entry 3 (line 3): record number "
            "\"70000\" is not a whole number from -32768 to 32767; nothing was converted");
  EXPECT_EQ(directoryContents(), before);
  EXPECT_EQ(screen.rowText(10), "Loading Index File: 3");
  EXPECT_EQ(screen.rowText(12), "");
}

// Without AMAST.INX the banner is drawn, but nothing is loaded or created; the report carries the
// system's error text for the failed open.
TEST_F(IndexConversion, AMissingOldIndexStopsAfterTheBanner) {
  EXPECT_EQ(run(), exit_status::kFileFailure);
  EXPECT_EQ(report, "amixcvrt: loading the old index: open AMAST.INX: No such file or directory");
  EXPECT_EQ(screen.rowText(4), "         v1.0    02/03/92");
  EXPECT_EQ(screen.rowText(10), "");
  EXPECT_TRUE(directoryContents().empty());
}

// ANN would go to AMINDEX.A, yet that file is not created, because the check of AMINDEX.B as a
// directory comes before any writing.
TEST_F(IndexConversion, AnIndexFileThatIsNoPlainFileIsRefusedBeforeAnythingIsWritten) {
  writeFile("AMAST.INX", "1,ANN,x\r\n2,BOB,y\r\n");
  fs::create_directory("AMINDEX.B");
  EXPECT_EQ(run(), exit_status::kFileFailure);
  EXPECT_EQ(report,
            "amixcvrt: starting: check AMINDEX.B: is a directory, not a regular file; the door's "
            "files are never used through links or special files");
  EXPECT_FALSE(fs::exists("AMINDEX.A"));
}

// The old index lists every user of AMAST.DAT in record order with the alias as it stands:
// the conversion then writes the very files that the rebuild of the maintenance program does.
TEST_F(IndexConversion, MatchesTheRebuildWhenTheOldIndexListsEveryUserInOrder) {
  // Each alias is quoted in the generated AMAST.INX so the leading blank and the empty alias
  // survive. Record numbers 1..7 follow the users' order in AMAST.DAT.
  const std::vector<std::string> aliases = {"ANN", "bob", "ANDY", "ZED", " LEAD", "", "SUE"};
  std::vector<UserRecord> users;
  std::string inx;
  for (std::size_t i = 0; i < aliases.size(); ++i) {
    users.push_back(makeUser({.alias = aliases[i]}));
    inx += std::to_string(i + 1) + ",\"" + aliases[i] + "\",x\r\n";
  }
  // The rebuild runs in a subdirectory so its output does not mix with the conversion's. AMAST.DAT
  // is removed before the snapshot so that only index files are compared.
  fs::create_directory("rebuilt");
  fs::current_path("rebuilt");
  writeUsers(users);
  RunState state;
  recreateUserIndexes(screen, state);
  fs::remove("AMAST.DAT");
  const auto rebuilt = directoryContents();
  fs::current_path("..");

  writeFile("AMAST.INX", inx);
  ScreenConsole conversionScreen;
  ASSERT_EQ(runIndexConversion(conversionScreen, report), exit_status::kOk) << report;
  // AMAST.INX and the rebuilt directory are removed so that only the converted index files remain
  // for the comparison.
  fs::remove("AMAST.INX");
  fs::remove_all("rebuilt");
  EXPECT_EQ(directoryContents(), rebuilt);
  // ANN and ANDY go to AMINDEX.A; bob, " LEAD" and the empty alias go to AMINDEX; ZED goes to
  // AMINDEX.Z; SUE goes to AMINDEX.S.
  EXPECT_EQ(rebuilt.size(), 4u);  // AMINDEX, AMINDEX.A, AMINDEX.S, AMINDEX.Z
}

}  // namespace
}  // namespace amorada
