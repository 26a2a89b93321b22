/*
 * Prints on the status row, and asks there for a day limit, looping until the operator confirms
 * it.
 */
#include "maintenance/status_row.h"

namespace amorada {

void showStatus(Console& console, int column, std::string_view text) {
  console.ClearStatusRow();
  console.printAt(kStatusRow, column, text);
}

std::string askConfirmedDayLimit(
    Console& console, const std::function<void(const std::string& limitText)>& showConfirmation) {
  for (;;) {
    console.ClearStatusRow();
    console.moveTo(kStatusRow, 15);
    const std::string limitText = console.LinePrompt("Purge Callers Older Than How Many Days?: ");
    // Any answer but Y or N shows the confirmation again. N breaks out to ask for the limit anew.
    // InputEnded from LinePrompt ends both loops.
    for (;;) {
      console.ClearStatusRow();
      showConfirmation(limitText);
      const std::string answer = console.LinePrompt("");
      if (answer == "Y" || answer == "y") {
        return limitText;
      }
      if (answer == "N" || answer == "n") {
        break;
      }
    }
  }
}

}  // namespace amorada
