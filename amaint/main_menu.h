// The main menu of an interactive run: the resting state between operations.
#pragma once

#include "door/run_state.h"
#include "shared/console.h"

namespace amorada {

using Operation = void (*)(Console&, RunState&);

// The operations behind the menu choices and the batch steps; tests put their own in.
struct Operations {
  Operation reviewUsers;
  Operation purgeMessages;
  Operation purgeUsers;  // goes on to rebuild the index files when it compacts
  Operation recreateUserIndexes;
};

// The operations of the real program.
Operations realOperations();

// Draws the menu, waits for a choice, runs it, draws the menu again; returns on choice 5 with
// the menu left on the screen.
void MainMenu(Console& console, RunState& state, const Operations& operations);

}  // namespace amorada
