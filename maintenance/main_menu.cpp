/*
 * Draws the maintenance menu and runs the operation each key picks until choice 5, setting
 * state.activity first so that a failure report names what was running. The operations come in as
 * an Operations value, and realOperations supplies the real ones.
 */
#include "maintenance/main_menu.h"

#include "maintenance/index_rebuild.h"
#include "maintenance/message_purge.h"
#include "maintenance/user_purge.h"
#include "maintenance/user_review.h"
#include "shared/text_numbers.h"

namespace amorada {
namespace {

constexpr const char* kVersion = "v1.3";
constexpr const char* kReleaseDate = "01/28/92";
constexpr const char* kAttribution = "Morvale Door Software";
constexpr const char* kFrame = "_______________________";

void drawMenu(Console& console) {
  console.clearScreen();
  // Each menu line is placed at a fixed row and column on a screen cleared just before.
  const auto line = [&](int row, int column, std::string_view text) {
    console.moveTo(row, column);
    console.printLine(text);
  };
  line(1, 10, "M O R V A L E   D O O R / U T I L I T Y    S O F T W A R E");
  line(3, 26, "Amorada Maintenance");
  line(4, 26, kFrame);
  line(5, 29, std::string(kVersion) + "      " + kReleaseDate);
  line(6, 26, kAttribution);
  line(7, 26, kFrame);
  line(9, 22, "(1) User Review/Maintenance");
  line(10, 22, "(2) Purge Messages");
  line(11, 22, "(3) Purge Users/Recreate Indexes");
  line(12, 22, "(4) Recreate User Indexes");
  line(13, 22, "(5) Exit");
  console.moveTo(16, 28);
  console.print("Your Choice: ");
}

}  // namespace

// Listed in the order the menu numbers them, choices 1 to 4.
Operations realOperations() {
  return Operations{reviewUsers, purgeMessages, purgeUsers, recreateUserIndexes};
}

void MainMenu(Console& console, RunState& state, const Operations& operations) {
  for (;;) {
    // The menu is drawn again on each pass because an operation may leave other text on the
    // screen.
    drawMenu(console);
    // Only a digit key has a value; arrow and function keys (a zero byte first) read as 0.
    const long choice = roundedNumberFromText(console.waitKey());
    switch (choice) {
      case 1:
        state.activity = "user review";
        operations.reviewUsers(console, state);
        break;
      case 2:
        state.activity = "message purge";
        operations.purgeMessages(console, state);
        break;
      case 3:
        state.activity = "user purge";
        operations.purgeUsers(console, state);
        break;
      case 4:
        state.activity = "index rebuild";
        operations.recreateUserIndexes(console, state);
        break;
      case 5:
        return;
      // Any other value, such as 0 or 6 to 9, draws the menu again and waits for another key.
      default:
        break;
    }
  }
}

}  // namespace amorada
