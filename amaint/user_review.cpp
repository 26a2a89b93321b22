#include "amaint/user_review.h"

#include <string>

#include "amaint/status_row.h"
#include "door/pending_work.h"
#include "door/user_master_file.h"
#include "shared/ascii_case.h"

namespace amorada {
namespace {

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
// while the operator looked at the screen is kept. The run lock is held for the write alone.
void deleteUser(Console& console, UserMasterFile& users, std::int16_t k, RunState& state) {
  beginWriting(console, state);
  beginChanging(state);
  users.lockRecord(k);
  UserRecord fresh = users.readRecord(k);
  fresh.markDeleted();
  users.writeRecord(k, fresh);
  users.unlockRecord(k);
  endWriting(state);
  ++state.deletedThisRun;
}

enum class SearchEnd { kDone, kFileReplaced };

// Deletes the user on the screen, record `k`; false when another program put a new AMAST.DAT in
// place while the user was on the screen: the record number may belong to someone else now.
// Nothing was written.
bool deleteShownUser(Console& console, UserMasterFile& users, std::int16_t k, RunState& state) {
  try {
    deleteUser(console, users, k, state);
  } catch (const FileError& failure) {
    if (!failure.isReplaced()) {
      throw;
    }
    endWriting(state);
    return false;
  }
  return true;
}

// One search through AMAST.DAT as it is now, user by user.
SearchEnd searchUsers(Console& console, RunState& state, const std::string& searchText) {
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
      if (!deleteShownUser(console, users, k, state)) {
        return SearchEnd::kFileReplaced;
      }
    } else if (key == "E" || key == "e") {
      break;
    }
  }
  users.close();
  return SearchEnd::kDone;
}

}  // namespace

void reviewUsers(Console& console, RunState& state) {
  std::string notice;
  for (;;) {
    console.clearScreen();
    if (!notice.empty()) {
      showStatus(console, 15, notice);
    }
    console.moveTo(12, 1);
    const std::string searchText =
        upperCased(console.LinePrompt("Enter Logon Name or Alias (Full or Partial): "));
    if (searchText.empty() || searchUsers(console, state, searchText) == SearchEnd::kDone) {
      return;
    }
    notice = "AMAST.DAT was changed meanwhile; search for the user again";
  }
}

}  // namespace amorada
