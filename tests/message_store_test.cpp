/*
 * Tests the message index text format and the message store reading that purge and rebuild rely
 * on. formatMessageIndex and parseMessageIndex must round-trip entries, accept loose blanks and
 * refuse malformed lines, naming the line. MessageFile reads 80-byte records and yields zero bytes
 * outside the store. rebuildMessageIndex derives entries from header records or logs the store's
 * first fault to AMAINT.ERR. scanMessageRecords does the same scan on bytes in memory, and both
 * paths refuse stores beyond 16-bit record numbers.
 */
#include "door/message_store.h"

#include <unistd.h>

#include <stdexcept>

#include "shared/format_error.h"
#include "tests/test_support.h"

namespace amorada {
namespace {

using testing::continuationRecord;
using testing::headerRecord;
using testing::readFile;
using testing::writeFile;

// Ten asterisks: the key that isMarkedForRemoval recognises.
const std::string kMark(10, '*');

TEST(MessageIndexFile, AnEntryIsWrittenByteForByte) {
  const std::string line = formatMessageIndex({{12, 15, "ROSE      "}});
  EXPECT_EQ(line, std::string("\x20\x31\x32\x20\x2C\x20\x31\x35\x20\x2C\x52\x4F\x53\x45\x20\x20"
                              "\x20\x20\x20\x20\x0D\x0A"));
  // An empty index formats to empty text, not to a lone line end.
  EXPECT_EQ(formatMessageIndex({}), "");
  // A number that is not negative gets a blank before it, and a negative one its minus sign in
  // that place. Every number is followed by a blank, and every line ends in CR LF.
  EXPECT_EQ(formatMessageIndex({{1, 2, "A         "}, {-3, 32767, "B         "}}),
            " 1 , 2 ,A         \r\n-3 , 32767 ,B         \r\n");
  // A header's key with a line feed in it cannot cut its line in two.
  const std::string broken = formatMessageIndex({{1, 1, "AB\nCD     "}, {2, 2, "E         "}});
  // The line feed in the key is written as a blank, so the text still parses back to two entries.
  EXPECT_EQ(broken, " 1 , 1 ,AB CD     \r\n 2 , 2 ,E         \r\n");
  EXPECT_EQ(parseMessageIndex(broken).size(), 2u);
}

TEST(MessageIndexFile, LinesAreReadWithAndWithoutBlanksAroundTheNumbers) {
  struct Case {
    const char* text;
    MessageIndexEntry entry;
    bool marked;
  } const cases[] = {
      {" 7 , 9 ,**********\r\n", {7, 9, kMark}, true},
      {"7,9,**********\r\n", {7, 9, kMark}, true},
      {"7,9,ROSE      \r\n", {7, 9, "ROSE      "}, false},
      {"  7  ,  9  ,  ROSE\n", {7, 9, "ROSE"}, false},     // LF alone, blanks skipped
      {"7,9,**********   ", {7, 9, kMark + "   "}, true},  // no line end at the end
      {"-3,+4,KEY,MORE\r\n", {-3, 4, "KEY"}, false},       // a key ends at a comma
      {"7,9,\r\n", {7, 9, ""}, false},                     // an empty key
      {"7,9,*********\r\n", {7, 9, "*********"}, false},   // nine asterisks
      {"-32768,32767,K\r\n", {-32768, 32767, "K"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const MessageIndex index = parseMessageIndex(c.text);
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index[0], c.entry);
    EXPECT_EQ(index[0].isMarkedForRemoval(), c.marked);
  }
  EXPECT_EQ(parseMessageIndex("").size(), 0u);
  // Blank lines at the end are ignored. Between entries, as in a case below, they are refused.
  EXPECT_EQ(parseMessageIndex("1,2,A\r\n3,4,B\r\n\r\n  \r\n\n").size(),
            2u);  // empty lines at the end
}

TEST(MessageIndexFile, AMalformedLineIsRefusedNamingItsNumber) {
  struct Case {
    const char* text;
    const char* problem;
  } const cases[] = {
      {"1,2,A\r\n7,9\r\n", "line 2: "},
      {"7\r\n", "line 1: "},
      {"1,2,A\r\n\r\n3,4,B\r\n", "line 2: "},  // an empty line between entries
      {"x,9,K\r\n", "line 1: the first record number is not a number"},
      {"7,9x,K\r\n", "line 1: the last record number is not a number"},
      {"7 8,9,K\r\n", "line 1: the first record number is not a number"},
      {"1,2,A\r\n3,4,B\r\n5,40000,C\r\n", "line 3: the last record number lies outside"},
      {"-32769,1,K\r\n", "line 1: the first record number lies outside"},
      {"99999999999999999999,1,K\r\n", "line 1: the first record number lies outside"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      parseMessageIndex(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const FormatError& error) {
      // Every message starts with the file name and the 1-based line number.
      EXPECT_NE(std::string(error.what()).find(std::string("AMSG.INX: ") + c.problem),
                std::string::npos)
          << error.what();
    }
  }
}

class MessageStoreTest : public testing::InTemporaryDirectory {};

TEST_F(MessageStoreTest, RecordsOutsideTheStoreReadAsZeroBytes) {
  writeFile("AMSG.DAT", headerRecord("ROSE", "01-28-1992") + continuationRecord('a') + "z");
  const MessageFile store("AMSG.DAT");
  // The file has 161 bytes, which make two whole 80-byte records; the byte left over is not
  // counted.
  EXPECT_EQ(store.messageRecordCount(), 2);  // 161 bytes: the last one is not a record
  // A continuation record's kind, its first five bytes, reads as "11111".
  EXPECT_EQ(store.readMessageRecord(2).recordKind(), "11111");
  const std::array<std::uint8_t, 80> zeros{};
  // Record numbers are 1-based: 0, negatives and numbers past the count all read as 80 zero bytes.
  for (const int n : {0, -5, 3, 32767}) {
    EXPECT_EQ(store.readMessageRecord(n).bytes, zeros) << n;
  }
  // Covers records 0 to 3, so both ends fall outside the store and come back zeroed.
  const std::vector<std::uint8_t> run = store.readMessageRecords(0, 4);  // records 0..3
  ASSERT_EQ(run.size(), 320u);
  EXPECT_EQ(std::string(run.begin(), run.begin() + 80), std::string(80, '\0'));
  EXPECT_EQ(std::string(run.begin() + 80, run.begin() + 240),
            headerRecord("ROSE", "01-28-1992") + continuationRecord('a'));
  EXPECT_EQ(std::string(run.begin() + 240, run.end()), std::string(80, '\0'));
}

TEST_F(MessageStoreTest, TheIndexIsRebuiltFromTheHeaderRecords) {
  struct Case {
    const char* kinds;  // H header, C continuation
    MessageIndex index;
  } const cases[] = {
      {"HCCHHC", {{1, 3, "KEY1      "}, {4, 4, "KEY4      "}, {5, 6, "KEY5      "}}},
      {"H", {{1, 1, "KEY1      "}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kinds);
    std::string store;
    for (std::size_t i = 0; c.kinds[i] != '\0'; ++i) {
      // Each header opens an entry that runs to the record before the next header or to the end;
      // its key is padded to ten characters.
      store += c.kinds[i] == 'H' ? headerRecord("KEY" + std::to_string(i + 1), "01-28-1992")
                                 : continuationRecord('c');
    }
    writeFile("AMSG.DAT", store);
    const std::optional<MessageIndex> index = rebuildMessageIndex("AMSG.DAT");
    ASSERT_TRUE(index.has_value());
    EXPECT_EQ(*index, c.index);
    writeMessageIndex(*index);
    EXPECT_EQ(readFile("AMSG.INX"), formatMessageIndex(c.index));
  }
  // After the empty-store case, writeMessageIndex leaves AMSG.INX present and empty.
  EXPECT_EQ(readFile("AMSG.INX"), "");  // an empty store gives an empty index file
  EXPECT_FALSE(std::filesystem::exists("AMAINT.ERR"));
  EXPECT_FALSE(std::filesystem::exists("AMSG.INX.NEW"));

  writeFile("AMSG.DAT", headerRecord(kMark, "01-28-1992"));
  EXPECT_TRUE(rebuildMessageIndex("AMSG.DAT")->front().isMarkedForRemoval());
}

TEST_F(MessageStoreTest, ADamagedStoreIsLoggedWithItsFirstFault) {
  writeFile("AMAINT.ERR", "earlier line\r\n");
  writeFile("AMSG.DAT", continuationRecord('c') + headerRecord("K", "01-28-1992"));
  EXPECT_FALSE(rebuildMessageIndex("AMSG.DAT").has_value());
  // The log is appended to and not replaced, one CR LF line per fault; a store opening with a
  // continuation is refused at record 1.
  EXPECT_EQ(readFile("AMAINT.ERR"),
            "earlier line\r\nFirst Record in AMSG.DAT file is not valid\r\n");

  std::string store;
  for (int i = 1; i <= 6; ++i) {
    store += headerRecord("K", "01-28-1992");
  }
  // Record 7 starts with five blanks, a kind that is neither header nor continuation. It is the
  // first fault, so record 8's fault is never logged.
  store += "     " + std::string(75, 'x');  // record 7: five blanks
  store += "0000 " + std::string(75, 'x');  // record 8: would be the next fault
  writeFile("AMSG.DAT", store);
  EXPECT_FALSE(rebuildMessageIndex("AMSG.DAT").has_value());
  EXPECT_EQ(
      readFile("AMAINT.ERR"),
      "earlier line\r\nFirst Record in AMSG.DAT file is not valid\r\nInvalid Mesage Type\r\n");
}

TEST(MessageStoreScan, StoreBytesInMemoryAreScannedByWholeRecords) {
  const std::string store = headerRecord("ROSE", "01-28-1992") + continuationRecord('c');
  // Four trailing bytes make no record and are ignored, just as the file reader ignores them.
  const StoreScan scan = scanMessageRecords(store + "1111");  // the piece is not a record
  EXPECT_EQ(scan.damage, nullptr);
  EXPECT_EQ(scan.index, (MessageIndex{{1, 2, "ROSE      "}}));
  EXPECT_STREQ(scanMessageRecords(continuationRecord('c')).damage, kFirstRecordNotValid);
  // Record numbers are 16-bit: a store beyond them is refused, not numbered round.
  std::string tooLarge;
  // 32768 records, one past the largest 16-bit record number.
  for (int n = 1; n <= 32768; ++n) {
    tooLarge += headerRecord("K", "01-28-1992");
  }
  EXPECT_THROW(scanMessageRecords(tooLarge), std::length_error);
}

TEST_F(MessageStoreTest, AStoreTooLargeForTheDoorIsRefused) {
  writeFile("AMSG.DAT", "");
  // truncate sets the size without writing 32768 records. The file reader refuses it with
  // FormatError, whereas the in-memory scan throws length_error.
  ASSERT_EQ(truncate("AMSG.DAT", 32768L * 80), 0);
  const MessageFile store("AMSG.DAT");
  EXPECT_THROW(store.messageRecordCount(), FormatError);
}

}  // namespace
}  // namespace amorada
