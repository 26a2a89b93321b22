// Changes that span more than one file, recorded before they begin so that a run cut short
// is finished by the next one; and the run lock that keeps a second writer out meanwhile.
// pending_work.cpp describes the states.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "door/backups.h"
#include "door/door_files.h"
#include "door/index_rebuild.h"
#include "door/message_store.h"
#include "door/recovery_plan.h"
#include "door/run_state.h"
#include "door/user_master_file.h"
#include "shared/durable_files.h"

namespace amorada {

// How the door's files stand now, as far as the next run's recovery is concerned: the marker,
// the work files, their targets, the message files' stamps, the backups cut short. Reads only
// (amcheck calls it too).
FoundState observeFolder();

// What finishingSteps looks at for `record` (the work files, and a message purge's digests and
// standing), the record taken as given: how a change finishes itself after its record. Reads
// only.
FoundState observeForFinishing(const PendingRecord& record);

// What the steps need beyond themselves.
struct StepContext {
  std::string_view program = "amaint";  // names the run in the line a stop ends it with
  std::string_view details{};           // the record's, for the door's lines since a purge
  bool userFileLocked = false;          // the caller holds AMAST.DAT's lock already
  IndexRebuildProgress rebuildProgress{};
};
// Takes `steps` in order (planRecovery's, or finishingSteps'); a stop ends the run (RunEnded, 65).
// Gives what a compaction made again removed, when it made one.
std::optional<std::int64_t> carryOutSteps(const std::vector<RecoveryStep>& steps,
                                          const StepContext& context);

// The stamps of AMSG.DAT and AMSG.INX as they stand now ("none" for a missing one).
MessageStamps currentMessageStamps();

// The digest (contentDigest) of a message file as it stands: "" when it is missing, "too large"
// for one larger than any message store of the door's (it is not read).
std::string messageFileDigest(const char* name);

// Records the change, durably. Every work file it goes on to use must be on disk already: from
// here on it stays for the next run to finish with (`workFile`, when the change has one, is
// kept). When the record cannot be written it is taken back, and the work files go with the
// failing run; only a record that cannot be taken back either keeps them.
// `details` are the record's lines after the change's own (a message purge's stamps).
void recordPendingWork(PendingWork work, const std::vector<WorkFileGuard*>& workFiles = {},
                       const std::string& details = "");

// True when a change is recorded (the user purge's covers the index rebuild that ends it).
bool isWorkPending();

// The change is whole and every file it wrote is on disk: the marker goes.
void clearPendingWork();

// What an interrupted run left, finished or discarded as planRecovery decides, by carrying out its
// steps: the line that says so ("" when it left nothing) and the change that was finished, if
// one was. The run lock must be
// held. A state the run must stop at ends it (RunEnded, 65), the line naming `program`.
struct Recovered {
  std::string line;
  std::optional<PendingWork> finished;
  RemovedCounts removed;  // what the finished change removed
};
Recovered recoverInterruptedWork(std::string_view program);

// A line for the operator from the door library, which draws nothing: amaint shows it on its
// status row.
using SayLine = std::function<void(std::string_view line)>;

// Before this run writes anything: takes the directory's run lock, unless the run holds it
// already (`say` is told when it waits for another program), then finishes or discards what an
// interrupted run left and says so in one line (to `say` in a batch run; in an interactive run
// in state.notice, for under the menu when it is next drawn). Another program holding the lock
// ends the run (status 75) with nothing written.
void beginWriting(RunState& state, const SayLine& say);

// Before the run's first change of a file (a backup kept, a mark, an index rebuild): the record
// of the run at work, AMAINT.RUN, which a kill leaves for the next run to tell. A run that only
// reads, or is refused before it changes anything, leaves the folder as it found it.
void beginChanging(RunState& state);

// A run that ends as it should removes its record; a failure to do so fails it, as any failing
// file operation does (a run that fails otherwise leaves the record to the next run).
void finishRunRecord(RunState& state);

// Keeps `name` in AMBACKUP before this run first changes or replaces it, as the night's backup
// (keepNightsBackup) for the date `night` gives (state.today when none is given: a pass that has
// worked out today's date already gives its own); later changes in the same run keep nothing
// more.
void keepBackupOnce(RunState& state, const std::string& name, BackupKind kind,
                    const std::function<std::string()>& night = {});

// An interactive run lets the run lock go before it waits for the operator; a batch run keeps it
// until it ends.
void endWriting(RunState& state);

}  // namespace amorada
