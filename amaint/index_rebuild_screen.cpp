/*
 * Runs the index rebuild on the status row: it sets the activity, calls beginWriting, shows each
 * stage through rebuildIndexesRecorded's callbacks, and calls endWriting before the three-second
 * pause.
 */
#include "amaint/index_rebuild_screen.h"

#include "amaint/status_row.h"
#include "door/index_rebuild.h"
#include "door/pending_work.h"

namespace amorada {

void recreateUserIndexes(Console& console, RunState& state) {
  state.activity = "index rebuild";
  beginWriting(console, state);
  showStatus(console, 15, "Erasing Old Index Files.......");
  rebuildIndexesRecorded(state, {.erased = [&] { showStatus(console, 15, "Recreating Indexes:"); },
                                 .reading =
                                     [&](std::int16_t recordsAfter) {
                                       // Only the count is rewritten at column 35, just after the
                                       // "Recreating Indexes:" label.
                                       console.moveTo(kStatusRow, 35);
                                       console.printNumber(recordsAfter);
                                     }});
  showStatus(console, 25, "Index Recreation Complete!");
  endWriting(state);
  console.Pause(3);
}

}  // namespace amorada
