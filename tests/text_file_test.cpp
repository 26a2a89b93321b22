#include "shared/text_file.h"
#include "shared/door_names.h"
#include "shared/durable_files.h"
#include "shared/fault_injection.h"
#include "shared/file_error.h"
#include "shared/format_error.h"
#include "shared/record_file.h"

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
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/platform_file_test.h"

namespace amorada {
namespace {

using TextFiles = PlatformFileTest;

TEST_F(TextFiles, ReadsTextLines) {
  struct Case {
    std::string contents;
    std::size_t maxLines;
    std::vector<std::string> expected;
  };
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
    EXPECT_EQ(readTextLines("x.cfg", c.maxLines, 64), c.expected) << c.contents;
  }

  // Lines of every length, so that line ends (CR and LF apart, too) fall across any buffer.
  std::string big;
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < 400; ++i) {
    expected.push_back(pattern(i));
    std::replace(expected.back().begin(), expected.back().end(), '\n', '.');
    std::replace(expected.back().begin(), expected.back().end(), '\r', '.');
    big += expected.back() + "\r\n";
  }
  writeFile("BIG.TXT", big);
  EXPECT_EQ(readTextLines("BIG.TXT", 1000, big.size()), expected);

  try {
    readTextLines("MISSING.CFG", 5, 64);
    FAIL() << "read a missing file";
  } catch (const FileError& error) {
    EXPECT_TRUE(error.isMissingFile());
  }
}

// Lines are read within a number of bytes: a file that ends within them, or whose lines end
// within them, is read; one whose lines go on past them is refused, however long it is.
TEST_F(TextFiles, ReadsLinesWithinABoundOfBytes) {
  struct Case {
    std::string contents;
    std::size_t maxBytes;
    std::optional<std::vector<std::string>> expected;  // nullopt: refused
  };
  const Case cases[] = {
      {"1\r\n2\r\n", 6, std::vector<std::string>{"1", "2"}},  {"1\r\n2\r\n", 5, std::nullopt},
      {"1\r\n2", 4, std::vector<std::string>{"1", "2"}},      {"1\r\n23", 4, std::nullopt},
      {"1\r\n2\r\n3", 6, std::vector<std::string>{"1", "2"}},  // two lines are all it asks for
      {std::string(100000, 'x'), 65536, std::nullopt},
  };
  for (const auto& c : cases) {
    writeFile("X.CFG", c.contents);
    try {
      EXPECT_EQ(readTextLines("X.CFG", 2, c.maxBytes), c.expected) << c.contents.substr(0, 20);
    } catch (const FormatError& refused) {
      EXPECT_EQ(c.expected, std::nullopt) << refused.what();
      EXPECT_EQ(std::string(refused.what()), "X.CFG: its first 2 lines are not within its first " +
                                                 std::to_string(c.maxBytes) +
                                                 " bytes; not read further");
    }
  }
  // A sparse file of 4 GiB without a line end: refused at once, its bound read and no more.
  writeFile("X.CFG", "");
  fs::resize_file("X.CFG", std::uintmax_t{1} << 32);
  EXPECT_THROW(readTextLines("X.CFG", 5, 65536), FormatError);
}

TEST_F(TextFiles, AppendsToAFileFoundWithoutRegardToCase) {
  appendToFile("AMAINT.ERR", "first\r\n");
  appendToFile("AMAINT.ERR", "second\r\n");
  EXPECT_EQ(readFile("AMAINT.ERR"), "first\r\nsecond\r\n");
  fs::rename("AMAINT.ERR", "amaint.err");
  appendToFile("AMAINT.ERR", "third\r\n");
  EXPECT_EQ(entries(), std::set<std::string>{"amaint.err"});
  EXPECT_EQ(readFile("amaint.err"), "first\r\nsecond\r\nthird\r\n");
  EXPECT_TRUE(removeFileDurably("AMAINT.ERR"));
  EXPECT_TRUE(entries().empty());
}

}  // namespace
}  // namespace amorada
