/*
 * Draws amaint's main menu and sends each numbered choice to an entry of the Operations table.
 * realOperations binds the real screens. MainMenu looks each choice up in a fixed table of
 * activity names and member pointers. It sets state.activity so that a failure report names what
 * was running, and it calls endWriting after every operation. A notice left in state is shown once
 * on the status row and then cleared.
 */
#include "amaint/main_menu.h"

#include "amaint/index_rebuild_screen.h"
#include "amaint/message_purge_screen.h"
#include "amaint/status_row.h"
#include "amaint/user_purge_screen.h"
#include "amaint/user_review.h"
#include "door/index_rebuild.h"
#include "door/message_purge.h"
#include "door/pending_work.h"
#include "door/user_purge.h"
#include "shared/text_numbers.h"

namespace amorada {
namespace {

constexpr const char* kVersion = "v1.3";
constexpr const char* kReleaseDate = "01/28/92";
constexpr const char* kAttribution = "Morvale Door Software";
constexpr const char* kFrame = "_______________________";

void drawMenu(Console& console) {
  console.clearScreen();
  console.printLineAt(1, 10, "M O R V A L E   D O O R / U T I L I T Y    S O F T W A R E");
  console.printLineAt(3, 26, "Amorada Maintenance");
  console.printLineAt(4, 26, kFrame);
  console.printLineAt(5, 29, std::string(kVersion) + "      " + kReleaseDate);
  console.printLineAt(6, 26, kAttribution);
  console.printLineAt(7, 26, kFrame);
  console.printLineAt(9, 22, "(1) User Review/Maintenance");
  console.printLineAt(10, 22, "(2) Purge Messages");
  console.printLineAt(11, 22, "(3) Purge Users/Recreate Indexes");
  console.printLineAt(12, 22, "(4) Recreate User Indexes");
  console.printLineAt(13, 22, "(5) Exit");
  console.printAt(16, 28, "Your Choice: ");
}

}  // namespace

Operations realOperations() {
  return Operations{reviewUsers, purgeMessages, purgeUsers, recreateUserIndexes};
}

void MainMenu(Console& console, RunState& state, const Operations& operations) {
  struct Choice {
    const char* activity;
    // A pointer to a member lets one table pick which Operations field to call, so the operations
    // that tests put in are run the same way as the real ones.
    Operation Operations::*operation;
  };
  static constexpr Choice kChoices[] = {
      {"user review", &Operations::reviewUsers},
      {"message purge", &Operations::purgeMessages},
      {"user purge", &Operations::purgeUsers},
      {"index rebuild", &Operations::recreateUserIndexes},
  };
  for (;;) {
    drawMenu(console);
    if (!state.notice.empty()) {
      console.printAt(kStatusRow, 15, state.notice);
      state.notice.clear();
      // Column 41 on row 16 is just after "Your Choice: ", which starts at column 28 (28 + 13), so
      // the cursor goes back to the prompt.
      console.moveTo(16, 41);  // back to the choice
    }
    // Only a digit key has a value; arrow and function keys (a zero byte first) read as 0.
    const long choice = roundedNumberFromText(console.waitKey());
    if (choice == 5) {
      return;
    }
    if (choice >= 1 && choice <= 4) {
      // Here the choice is in 1..4. For example, 3 selects kChoices[2], the user purge.
      const Choice& chosen = kChoices[choice - 1];
      state.activity = chosen.activity;
      (operations.*chosen.operation)(console, state);
      endWriting(state);  // the menu never waits for a key with the run lock held
    }
  }
}

}  // namespace amorada
