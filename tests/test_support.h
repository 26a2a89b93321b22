// Helpers shared by the unit tests: a fresh working directory per test, the door's records
// and files, and what a screen shows.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "door/index_files.h"
#include "door/message_store.h"
#include "door/user_master_file.h"
#include "shared/console.h"

namespace amorada::testing {

// Runs each test in a temporary directory of its own, which becomes the current directory:
// the programs work on the files of the current directory.
class InTemporaryDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "amorada-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    std::filesystem::current_path(directory_);
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(directory_);
  }

  const std::filesystem::path& directory() const { return directory_; }

 private:
  std::filesystem::path previous_;
  std::filesystem::path directory_;
};

inline void writeFile(const std::filesystem::path& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string readFile(const std::filesystem::path& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A user record with the named fields set and the rest as the door might leave it.
struct UserFields {
  std::string logonName = "JOHN SMITH";
  std::string alias = "JOHNNY";
  std::string lastDateOn = "01-28-1992";
  std::string pinNumber = "12345";
  std::string city = "SPRINGFIELD";
  std::string state = "IL";
  std::string lastTimeOn = "21:15:00";
  std::string sex = "M";
  std::string age = "34";
  std::int16_t timesOnToday = 1;
  char deletedFlag = 'N';
};

inline UserRecord makeUser(const UserFields& fields) {
  UserRecord record;
  // The door's own areas hold bytes of every value; the tools must carry them unchanged.
  for (std::size_t i = 0; i < UserRecord::kLength; ++i) {
    record.bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  }
  record.setText(UserRecord::kLogonName, fields.logonName);
  record.setText(UserRecord::kAlias, fields.alias);
  record.setText(UserRecord::kLastDateOn, fields.lastDateOn);
  record.setText(UserRecord::kPinNumber, fields.pinNumber);
  record.setText(UserRecord::kCity, fields.city);
  record.setText(UserRecord::kState, fields.state);
  record.setText(UserRecord::kLastTimeOn, fields.lastTimeOn);
  record.setText(UserRecord::kSex, fields.sex);
  record.setText(UserRecord::kAge, fields.age);
  record.setTimesOnToday(fields.timesOnToday);
  record.bytes[UserRecord::kDeletedFlagOffset] = static_cast<std::uint8_t>(fields.deletedFlag);
  return record;
}

inline std::string recordBytes(const UserRecord& record) {
  return {reinterpret_cast<const char*>(record.bytes.data()), record.bytes.size()};
}

// The user's 165-byte record, as the door's releases 1.0 to 1.2 kept it: the first 140 bytes of
// today's record, then the deletion flag and the door's last 24 bytes.
inline std::string oldUserBytes(const UserRecord& record) {
  const std::string bytes = recordBytes(record);
  return bytes.substr(0, 140) + bytes.substr(UserRecord::kDeletedFlagOffset);
}

// The records one after the other, as AMAST.DAT holds them.
inline std::string userFileBytes(const std::vector<UserRecord>& records) {
  std::string bytes;
  for (const UserRecord& record : records) {
    bytes += recordBytes(record);
  }
  return bytes;
}

// The user file with the users at `marked` (counted from 1) marked deleted, or left out if
// `dropped`: the file as the purge marks it, and as it compacts it.
inline std::string userFileWithMarks(std::vector<UserRecord> users, const std::vector<int>& marked,
                                     bool dropped) {
  std::string bytes;
  for (std::size_t k = 1; k <= users.size(); ++k) {
    UserRecord& user = users[k - 1];
    if (std::find(marked.begin(), marked.end(), static_cast<int>(k)) != marked.end()) {
      if (dropped) {
        continue;
      }
      user.markDeleted();
    }
    bytes += recordBytes(user);
  }
  return bytes;
}

inline void writeUsers(const std::vector<UserRecord>& records, const char* name = "AMAST.DAT") {
  writeFile(name, userFileBytes(records));
}

// The text of a screen row that holds each piece at its column (counted from 1), trailing
// blanks cut: what ScreenConsole::rowText and the plain-line log show for it.
inline std::string rowWith(std::initializer_list<std::pair<int, std::string>> pieces) {
  std::string row(kScreenColumns, ' ');
  for (const auto& [column, text] : pieces) {
    row.replace(static_cast<std::size_t>(column - 1), text.size(), text);
  }
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}

// A screen that also remembers where each text was printed, in order.
class PrintRecordingScreen : public ScreenConsole {
 public:
  using ScreenConsole::ScreenConsole;
  struct Print {
    int row;
    int column;
    std::string text;
  };
  void print(std::string_view text) override {
    prints.push_back({cursorRow(), cursorColumn(), std::string(text)});
    ScreenConsole::print(text);
  }
  // The texts printed at one place, in order.
  std::vector<std::string> printedAt(int row, int column) const {
    std::vector<std::string> texts;
    for (const Print& p : prints) {
      if (p.row == row && p.column == column) {
        texts.push_back(p.text);
      }
    }
    return texts;
  }
  std::vector<Print> prints;
};

// The lines of a ScreenConsole's plain-line log.
inline std::vector<std::string> logLines(const std::ostringstream& log) {
  std::vector<std::string> lines;
  std::istringstream in(log.str());
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// Message records as the door writes them: a header with its key and date, continuation
// records with text. The door's own bytes are filled so that a copy can be told from zeros.
inline std::string headerRecord(const std::string& key, const std::string& date, char fill = 'h') {
  const auto field = [](std::string text, std::size_t width) {
    text.resize(width, ' ');
    return text;
  };
  return "00000" + std::string(10, fill) + field(key, 10) + std::string(45, fill) + field(date, 10);
}

inline std::string continuationRecord(char fill) {
  return "11111" + std::string(MessageRecord::kLength - 5, fill);
}

// The 12 bytes of an index entry as the door reads them.
inline std::string entryBytes(std::int16_t recordNumber, std::string_view alias10) {
  const IndexEntry entry(recordNumber, alias10);
  return {reinterpret_cast<const char*>(entry.bytes.data()), entry.bytes.size()};
}

// Every file of the current directory with its contents; the files of a folder under
// "FOLDER/NAME" (the backups in AMBACKUP), an empty folder as "<dir>". The record of the nights
// that kept the backups (AMBACKUP/NIGHTS: inodes and times) is left out; the restore's tests read
// it themselves.
inline std::map<std::string, std::string> directoryContents(const std::string& folder = ".") {
  std::map<std::string, std::string> contents;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = (folder == "." ? "" : folder + "/") + entry.path().filename().string();
    if (name == "AMBACKUP/NIGHTS") {
      continue;
    } else if (entry.is_directory() && !entry.is_symlink()) {
      const auto inside = directoryContents(name);
      contents.insert(inside.begin(), inside.end());
      if (inside.empty()) {
        contents[name] = "<dir>";
      }
    } else {
      contents[name] = entry.is_symlink() ? "<link>" : readFile(name);
    }
  }
  return contents;
}

// The same without the backups, which hold the files as each run found them.
inline std::map<std::string, std::string> dataFileContents() {
  std::map<std::string, std::string> contents = directoryContents();
  std::erase_if(contents, [](const auto& file) { return file.first.starts_with("AMBACKUP/"); });
  return contents;
}

// A moment of local time, for a clock that runs past midnight.
inline std::time_t localMoment(int year, int month, int day, int hour, int minute, int second) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

// Removes every file and folder of the current directory: a fresh start within one test.
inline void emptyCurrentDirectory() {
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    std::filesystem::remove_all(entry.path());
  }
}

}  // namespace amorada::testing
