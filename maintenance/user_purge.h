#pragma once

#include <cstdint>

#include "maintenance/run_state.h"
#include "shared/console.h"

namespace amorada {

// Choice 3 and the second step of a batch run: mark users not seen within the day limit (asked
// for in an interactive run, from the command line in a batch run), then, when any user has been
// marked deleted during this run, compact the user master file and rebuild the index files.
void purgeUsers(Console& console, RunState& state);

// The compaction: the records not marked deleted, in their order, copied into AMAST.NEW under a
// whole-file lock, which then takes AMAST.DAT's place. Recorded as pending work before the
// rename: the index files must follow. Also how the next run finishes a compaction that was cut
// short before its rename: copied afresh, so that what the door changed since is kept.
// Returns how many records were left out.
std::int64_t compactUsers();

}  // namespace amorada
