// Row 20, where the purges and the index rebuild ask their questions and show their counters.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "door/run_state.h"
#include "shared/console.h"

namespace amorada {

// Blanks the status row, then prints `text` on it from `column`.
void showStatus(Console& console, int column, std::string_view text);

// The purges' dialogue: "Purge Callers Older Than How Many Days?: ", then the confirmation
// that `showConfirmation` draws for the typed text (ending in "<Y/N>: "), until the operator
// answers a whole-line Y or y or N or n (the days are asked again). Any other answer asks the
// confirmation again. After Y the typed text comes back if it is a number of days (isDayLimit);
// if it is not, the status row says so with a bell and a pause, and nothing comes back: the
// purge does nothing.
std::optional<std::string> askConfirmedDayLimit(
    Console& console, const std::function<void(const std::string& limitText)>& showConfirmation);

// beginWriting with its lines on the status row: the wait for another program, and in a batch
// run what an interrupted run left.
void beginWriting(Console& console, RunState& state);

}  // namespace amorada
