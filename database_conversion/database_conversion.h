// amconv: AMAST.DAT of 165-byte records converted into the 387-byte records of the door today.
#pragma once

#include <string>

#include "shared/console.h"

namespace amorada {

// The whole program: AMAST.DAT's layout checked before anything is shown, the warning, the Y/N
// key, AMAST.DAT converted into AMAST.NEW with the
// record numbers running on the screen, and AMAST.NEW put in AMAST.DAT's place. Returns the exit
// status; `report` gets the one line for standard error when the run fails.
int runDatabaseConversion(Console& console, std::string& report);

}  // namespace amorada
