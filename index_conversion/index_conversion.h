// amixcvrt: AMAST.INX, the single user index of older releases, converted into the per-letter
// index files.
#pragma once

#include <string>

#include "shared/console.h"

namespace amorada {

// The whole program: the banner, AMAST.INX loaded and checked entry by entry with the count at
// row 10, then every entry appended to its index file with its number at row 12. Returns the
// exit status; `report` gets the one line for standard error when the run fails.
int runIndexConversion(Console& console, std::string& report);

}  // namespace amorada
