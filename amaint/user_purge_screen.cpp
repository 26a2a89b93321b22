#include "amaint/user_purge_screen.h"

#include <optional>
#include <string>

#include "amaint/index_rebuild_screen.h"
#include "amaint/status_row.h"
#include "door/pending_work.h"
#include "door/purge_rules.h"
#include "door/user_purge.h"

namespace amorada {
namespace {

// The operator's day limit, as typed, once confirmed; nothing when it is not a number of days.
std::optional<std::string> askDayLimit(Console& console) {
  return askConfirmedDayLimit(console, [&](const std::string& limitText) {
    console.printAt(kStatusRow, 8, "If a caller has not called in ");
    console.print(limitText);
    console.print(" days they will be purged! <Y/N>: ");
  });
}

}  // namespace

void purgeUsers(Console& console, RunState& state) {
  const std::optional<std::string> dayLimitText =
      state.runMode == RunMode::Interactive ? askDayLimit(console) : state.userDayLimitText;
  if (!dayLimitText) {
    return;  // refused at the prompt: back to the menu with nothing done
  }
  beginWriting(console, state);
  markOldUsers(state, userDayLimit(*dayLimitText),
               {.started = [&] { showStatus(console, 15, "Caller Purge in Progress....."); },
                .testing = [&] { showStatus(console, 15, "Processing User:      Purge:"); },
                .testingUser =
                    [&](std::int16_t usersAfter) {
                      console.moveTo(kStatusRow, 31);
                      console.printNumber(usersAfter);
                    },
                .marked =
                    [&](std::int16_t markedThisRun) {
                      console.moveTo(kStatusRow, 43);
                      console.printNumber(markedThisRun);
                    }});
  // The status row keeps the marking pass's last counts until the rebuild shows its own.
  if (!compactMarkedUsers(state)) {
    showStatus(console, 25, "No Callers Purged");
    endWriting(state);
    console.Pause(3);
    return;
  }
  // The compaction has renumbered the users behind each one removed.
  recreateUserIndexes(console, state);
}

}  // namespace amorada
