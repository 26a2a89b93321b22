#pragma once

#include <cstdint>
#include <functional>

#include "door/run_state.h"

namespace amorada {

// What a rebuild tells the one who watches it; either may be left empty.
struct IndexRebuildProgress {
  std::function<void()> erased;  // the old files are gone; the records are read next
  std::function<void(std::int16_t recordsAfter)> reading;  // before each record is read
};

// The rebuild itself, without a word on the screen: every old index file erased, every record
// of AMAST.DAT indexed, each new file written whole and flushed to disk.
void rebuildIndexFiles(const IndexRebuildProgress& progress);

// A rebuild as a change of the run (the run writes already: beginWriting): recorded as pending
// work first, unless a user purge's record covers it, so that a run cut short is finished by the
// next one; then finishIndexRebuild.
void rebuildIndexesRecorded(RunState& state, const IndexRebuildProgress& progress);

// The recorded rebuild carried out and its record removed: how menu choice 4, the end of a user
// purge and the next run after an interrupted one all finish it.
void finishIndexRebuild(const IndexRebuildProgress& progress);

}  // namespace amorada
