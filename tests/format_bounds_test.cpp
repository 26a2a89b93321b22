// Each file the tools read is read only as far as its format allows: one byte (or one record)
// under the bound and at it the file is taken, one over it and a sparse file of 2 GiB are refused
// from their length alone, with a FormatError that names the file and its length.
#include <filesystem>
#include <functional>
#include <optional>

#include "door/index_files.h"
#include "door/legacy_index.h"
#include "door/message_store.h"
#include "door/user_master_file.h"
#include "index_conversion/index_conversion.h"
#include "shared/exit_status.h"
#include "shared/format_error.h"
#include "tests/test_support.h"

namespace amorada {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

constexpr std::int64_t kGiant = std::int64_t{1} << 31;  // sparse: costs no disk

// `length` bytes of lines of `lineLength` bytes each made by `line`; what does not fill a line
// goes in front as blanks, which every reader skips before the first item.
std::string linesOf(std::int64_t length, std::int64_t lineLength, const std::string& line) {
  std::string text(static_cast<std::size_t>(length % lineLength), ' ');
  for (std::int64_t i = 0; i < length / lineLength; ++i) {
    text += line;
  }
  return text;
}

// What reading the file gives: nothing when it is taken, the refusal's text when it is not.
using Reader = std::function<std::optional<std::string>()>;

template <typename Read>
Reader refusalOf(Read read) {
  return [read]() -> std::optional<std::string> {
    try {
      read();
      return std::nullopt;
    } catch (const FormatError& refused) {
      return refused.what();
    }
  };
}

struct Bound {
  const char* file;
  std::int64_t mostBytes;  // the longest file taken
  std::int64_t step;       // one more record, or one more byte for a text file
  std::function<std::string(std::int64_t length)> contents;
  Reader read;
};

class FormatBounds : public testing::InTemporaryDirectory {};

TEST_F(FormatBounds, EachFileIsTakenUpToItsBoundAndRefusedFromItsLengthBeyondIt) {
  // An index line of AMSG.INX, and an entry of AMAST.INX, as long as the bound allows.
  const std::string messageLine = "1,1," + std::string(kLongestIndexLine - 6, 'K') + "\r\n";
  const std::string oldIndexEntry =
      "1,A," + std::string(kLongestLegacyIndexEntry - 6, 'x') + "\r\n";
  const std::vector<Bound> bounds = {
      {kMessageIndexName, kMostIndexBytes, 1,
       [&](std::int64_t n) { return linesOf(n, kLongestIndexLine, messageLine); }, refusalOf([] {
         RecordFile index = openMessageIndex();
         EXPECT_GE(readMessageIndex(index).size(), static_cast<std::size_t>(kMostIndexLines - 1));
       })},
      {"AMINDEX.A", kMostIndexFileBytes, 1,
       [](std::int64_t n) { return std::string(static_cast<std::size_t>(n), 'i'); }, refusalOf([] {
         readIndexFile(RecordFile("AMINDEX.A", IndexEntry::kLength, OpenMode::kReadOnly));
       })},
      {kLegacyIndexName, kMostLegacyIndexBytes, 1,
       [&](std::int64_t n) { return linesOf(n, kLongestLegacyIndexEntry, oldIndexEntry); },
       []() -> std::optional<std::string> {
         fs::remove("AMINDEX.A");
         ScreenConsole screen;
         std::string report;
         if (runIndexConversion(screen, report) == exit_status::kOk) {
           EXPECT_GE(fs::file_size("AMINDEX.A"), 32766u * IndexEntry::kLength);
           return std::nullopt;
         }
         EXPECT_FALSE(fs::exists("AMINDEX.A")) << "nothing is converted from a refused index";
         return report;
       }},
      {UserMasterFile::kName, UserMasterFile::kMostRecords * std::int64_t{UserRecord::kLength},
       UserRecord::kLength,
       [](std::int64_t n) { return std::string(static_cast<std::size_t>(n), 'u'); }, refusalOf([] {
         UserMasterFile users;
         users.open();
         EXPECT_GE(users.recordCount(), 32766);
       })},
      {kMessageStoreName, MessageFile::kMostRecords * std::int64_t{MessageRecord::kLength},
       MessageRecord::kLength,
       [](std::int64_t n) { return std::string(static_cast<std::size_t>(n), 'm'); },
       refusalOf([] { EXPECT_GE(MessageFile(kMessageStoreName).messageRecordCount(), 32766); })},
  };
  for (const Bound& bound : bounds) {
    for (const std::int64_t length :
         {bound.mostBytes - bound.step, bound.mostBytes, bound.mostBytes + bound.step, kGiant}) {
      SCOPED_TRACE(std::string(bound.file) + " of " + std::to_string(length) + " bytes");
      fs::remove(bound.file);
      if (length == kGiant) {
        writeFile(bound.file, "");
        fs::resize_file(bound.file, static_cast<std::uintmax_t>(length));
      } else {
        writeFile(bound.file, bound.contents(length));
        ASSERT_EQ(static_cast<std::int64_t>(fs::file_size(bound.file)), length);
      }
      const std::optional<std::string> refusal = bound.read();
      if (length <= bound.mostBytes) {
        EXPECT_EQ(refusal, std::nullopt);
        continue;
      }
      ASSERT_TRUE(refusal.has_value()) << "taken";
      EXPECT_NE(
          refusal->find(std::string(bound.file) + ": is " + std::to_string(length) + " bytes"),
          std::string::npos)
          << *refusal;
    }
    fs::remove(bound.file);
  }
}

// Short entries keep AMAST.INX well within its length: their number is bounded too.
TEST_F(FormatBounds, AnOldIndexOfMoreEntriesThanTheDoorNumbersConvertsNothing) {
  std::string text;
  for (int i = 0; i <= kMostLegacyIndexEntries; ++i) {
    text += "1,A,x\r\n";
  }
  writeFile(kLegacyIndexName, text);
  ScreenConsole screen;
  std::string report;
  EXPECT_EQ(runIndexConversion(screen, report), exit_status::kDataError);
  EXPECT_EQ(report,
            "amixcvrt: loading the old index: AMAST.INX: holds more than 32767 entries, one per "
            "user the door can number; nothing was converted");
  EXPECT_FALSE(fs::exists("AMINDEX.A"));
}

}  // namespace
}  // namespace amorada
