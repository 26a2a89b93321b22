#pragma once

#include <cstdint>
#include <functional>

#include "maintenance/run_state.h"
#include "shared/console.h"

namespace amorada {

// Choice 4, and after a compaction: erase and rebuild the per-letter index files from AMAST.DAT,
// showing the progress on the status row. A failure to erase the old files ends the run
// (RunEnded with a report); finding none to erase is no failure. The change is recorded as
// pending work first, so that a run cut short is finished by the next one.
void recreateUserIndexes(Console& console, RunState& state);

// What a rebuild tells the one who watches it; either may be left empty.
struct IndexRebuildProgress {
  std::function<void()> erased;  // the old files are gone; the records are read next
  std::function<void(std::int16_t recordsAfter)> reading;  // before each record is read
};

// The rebuild itself, without a word on the screen: every old index file erased, every record
// of AMAST.DAT indexed, each new file written whole and flushed to disk.
void rebuildIndexFiles(const IndexRebuildProgress& progress);

// The recorded rebuild carried out and its record removed: how menu choice 4, the end of a user
// purge and the next run after an interrupted one all finish it.
void finishIndexRebuild(const IndexRebuildProgress& progress);

}  // namespace amorada
