#include "maintenance/user_review.h"

#include <string>

#include "shared/user_master_file.h"

namespace amorada {
namespace {

std::string upperCased(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 32);
    }
  }
  return text;
}

// The search looks at the stored bytes as they are, filler included, and matches case for
// case: only the typed text is upper-cased.
bool matches(const UserRecord& record, std::string_view searchText) {
  return record.alias().find(searchText) != std::string_view::npos ||
         record.logonName().find(searchText) != std::string_view::npos;
}

void showUser(Console& console, const UserRecord& record) {
  console.clearScreen();
  console.printLineAt(1, 15, "A M O R A D A   M A I N T E N A N C E");
  console.printLineAt(2, 15, std::string(45, '_'));
  struct Line {
    const char* label;
    std::string_view value;
  } const lines[] = {
      {"Pin Number      : ", record.pinNumber()},  {"Logon Name      : ", record.logonName()},
      {"Alias           : ", record.alias()},      {"City            : ", record.city()},
      {"State           : ", record.state()},      {"Last Date On    : ", record.lastDateOn()},
      {"Last Time On    : ", record.lastTimeOn()}, {"Sex             : ", record.sex()},
      {"Age             : ", record.age()},
  };
  int row = 4;
  for (const Line& line : lines) {
    console.printAt(row++, 15, line.label);
    console.printLine(line.value);
  }
  console.printAt(13, 15, "Times On Today  :");
  console.printNumber(record.timesOnToday());
  console.printLine();
  console.printAt(16, 15, "<C/R>=Continue Search, <D>=Delete, <E>=End");
}

// Marks user k deleted on a copy read under the record lock, so that a change the door made
// while the operator looked at the screen is kept.
void deleteUser(UserMasterFile& users, std::int16_t k, RunState& state) {
  users.lockRecord(k);
  UserRecord fresh = users.readRecord(k);
  fresh.markDeleted();
  users.writeRecord(k, fresh);
  users.unlockRecord(k);
  ++state.deletedThisRun;
}

}  // namespace

void reviewUsers(Console& console, RunState& state) {
  console.clearScreen();
  console.moveTo(12, 1);
  const std::string searchText =
      upperCased(console.LinePrompt("Enter Logon Name or Alias (Full or Partial): "));
  if (searchText.empty()) {
    return;
  }
  UserMasterFile users;
  users.open();
  const std::int16_t count = users.recordCount();
  for (int number = 1; number <= count; ++number) {
    const auto k = static_cast<std::int16_t>(number);
    const UserRecord record = users.readRecord(k);
    if (record.isDeleted() || !matches(record, searchText)) {
      continue;
    }
    showUser(console, record);
    const std::string key = console.waitKey();
    if (key == "D" || key == "d") {
      deleteUser(users, k, state);
    } else if (key == "E" || key == "e") {
      break;
    }
  }
  users.close();
}

}  // namespace amorada
