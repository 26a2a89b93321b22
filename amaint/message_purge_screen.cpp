#include "amaint/message_purge_screen.h"

#include <optional>
#include <string>

#include "amaint/status_row.h"
#include "door/message_purge.h"
#include "door/pending_work.h"
#include "door/purge_rules.h"

namespace amorada {
namespace {

// Interactive only: the day limit, confirmed. The confirmation shows the limit as the purge
// will use it, a whole number. Nothing when the answer was not a number of days.
std::optional<long> askDayLimit(Console& console) {
  const std::optional<std::string> limitText =
      askConfirmedDayLimit(console, [&](const std::string& typed) {
        console.printAt(kStatusRow, 8, "If a caller has not called in");
        console.printNumber(messageDayLimit(typed));
        console.print("days they will be purged! <Y/N>: ");
      });
  if (!limitText) {
    return std::nullopt;
  }
  return messageDayLimit(*limitText);
}

}  // namespace

void purgeMessages(Console& console, RunState& state) {
  const std::optional<long> limit =
      state.runMode == RunMode::Batch
          ? std::optional<long>(messageDayLimit(state.messageDayLimitText))
          : askDayLimit(console);
  if (!limit) {
    return;  // refused at the prompt: back to the menu with nothing done
  }
  beginWriting(console, state);
  // No index means no purge: back to the menu, or on with the batch.
  const bool indexFound = purgeMessageFiles(
      state, *limit,
      {.started =
           [&] { showStatus(console, 15, "Message Purge in Progress...... Msgs:      Purged:"); },
       .counted =
           [&](long left, long purged, bool purgedNow) {
             console.moveTo(kStatusRow, 52);
             console.printNumber(left);
             if (purgedNow) {
               console.moveTo(kStatusRow, 66);
               console.printNumber(purged);
             }
           },
       .givenUp =
           [&] {
             showStatus(console, 15, "Message purge given up: the messages changed meanwhile");
           }});
  if (!indexFound) {
    return;
  }
  // Nothing kept in any purge of this run: the files stay as they are, and the work file goes.
  endWriting(state);
  console.Pause(3);
}

}  // namespace amorada
