/*
 * Holds the status-row helpers that the purges and the rebuild share. showStatus blanks the row
 * before each write. askConfirmedDayLimit loops between the day prompt and a Y/N confirmation
 * until one of them is answered. beginWriting sends the lines of the shared beginWriting to the
 * row.
 */
#include "amaint/status_row.h"

#include "door/pending_work.h"
#include "shared/report_text.h"
#include "shared/text_numbers.h"

namespace amorada {
namespace {

// The refused answer, escaped and cut to what fits on the status row behind the text.
void showNotADayLimit(Console& console, std::string_view limitText) {
  constexpr int kColumn = 15;
  const std::string said = "Not a number of days: ";
  // This is the room left after the label. For a screen 80 columns wide, 80 - 15 - 22 leaves 43.
  const std::size_t room = static_cast<std::size_t>(kScreenColumns - kColumn) - said.size();
  std::string shown = escapedForReport(limitText);
  if (shown.size() > room) {
    constexpr std::string_view kCut = "...";
    shown.clear();
    // The text is rebuilt one raw character at a time so that no escape is split, and it stops
    // while the "..." still fits.
    for (const char c : limitText) {
      const std::string piece = escapedForReport(std::string_view(&c, 1));
      if (shown.size() + piece.size() + kCut.size() > room) {
        break;
      }
      shown += piece;
    }
    shown += kCut;
  }
  console.bell();
  showStatus(console, kColumn, said + shown);
  console.Pause(3);
}

// Shows the confirmation of `limitText` until the operator answers it: true for Y, false for N.
bool isConfirmed(Console& console, const std::string& limitText,
                 const std::function<void(const std::string& limitText)>& showConfirmation) {
  for (;;) {
    console.ClearStatusRow();
    showConfirmation(limitText);
    // Any answer other than a whole-line Y or N, an empty line included, redraws the confirmation.
    const std::string answer = console.LinePrompt("");
    if (answer == "Y" || answer == "y") {
      return true;
    }
    if (answer == "N" || answer == "n") {
      return false;
    }
  }
}

}  // namespace

void showStatus(Console& console, int column, std::string_view text) {
  console.ClearStatusRow();
  console.printAt(kStatusRow, column, text);
}

std::optional<std::string> askConfirmedDayLimit(
    Console& console, const std::function<void(const std::string& limitText)>& showConfirmation) {
  for (;;) {
    console.ClearStatusRow();
    console.moveTo(kStatusRow, 15);
    const std::string limitText = console.LinePrompt("Purge Callers Older Than How Many Days?: ");
    // A refusal asks for the days again. The text is checked only after Y, so a bad number ends
    // the purge instead of asking again.
    if (isConfirmed(console, limitText, showConfirmation)) {
      if (!isDayLimit(limitText)) {
        showNotADayLimit(console, limitText);
        return std::nullopt;
      }
      return limitText;
    }
  }
}

void beginWriting(Console& console, RunState& state) {
  beginWriting(state, [&](std::string_view line) { showStatus(console, 15, line); });
}

}  // namespace amorada
