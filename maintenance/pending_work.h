// Changes that span more than one file, recorded before they begin so that a run cut short
// is finished by the next one; and the run lock that keeps a second writer out meanwhile.
// pending_work.cpp describes the states.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "maintenance/backups.h"
#include "maintenance/door_files.h"
#include "maintenance/message_store.h"
#include "maintenance/run_state.h"
#include "shared/console.h"
#include "shared/durable_files.h"
#include "shared/user_master_file.h"

namespace amorada {

enum class PendingWork { kMessagePurge, kUserPurge, kIndexRebuild };

// The change a marker (kPendingWorkName) names, with what its finishing needs to know; the
// marker ends with the line "end".
struct PendingRecord {
  PendingWork work;
  std::string details;  // lines with CR LF
};

// The record in a marker's bytes; nullopt for one that names no change we know or is torn (the
// next run then discards what the interrupted run left).
std::optional<PendingRecord> pendingRecordIn(const std::string& markerBytes);

// The marker's line for a change: "message purge", "user purge", "index rebuild".
const char* pendingWorkLine(PendingWork work);

// True when AMSG.DAT or AMSG.INX no longer stands as a message purge's record says it stood: the
// next run then discards that purge instead of finishing it, as the new store would lose what the
// door wrote since.
bool messageFilesChangedSince(const PendingRecord& record);

// The work files that a change writes beside the files they replace. With no marker, the next run
// deletes those it finds, unless one's target is missing: it then stops and touches nothing.
struct WorkFile {
  const char* name;
  const char* target;
};
inline constexpr std::array<WorkFile, 3> kWorkFiles = {
    WorkFile{kMessageWorkName, kMessageStoreName},
    WorkFile{kMessageIndexWorkName, kMessageIndexName},
    WorkFile{UserMasterFile::kWorkName, UserMasterFile::kName},
};

// Records the change, durably. Every work file it goes on to use must be on disk already: from
// here on it stays for the next run to finish with (`workFile`, when the change has one, is
// kept). When the record cannot be written it is taken back, and the work file goes with the
// failing run; only a record that cannot be taken back either keeps the work file.
void recordPendingWork(PendingWork work, WorkFileGuard* workFile = nullptr);

// True when a change is recorded (the user purge's covers the index rebuild that ends it).
bool isWorkPending();

// The change is whole and every file it wrote is on disk: the marker goes.
void clearPendingWork();

// Before this run writes anything: takes the directory's run lock, unless the run holds it
// already, then finishes or discards what an interrupted run left and says so in one line (on
// the status row in a batch run; in an interactive run under the menu, when it is next drawn).
// Another program holding the lock ends the run (status 75) with nothing written.
void beginWriting(Console& console, RunState& state);

// Keeps `name` in AMBACKUP before this run first changes or replaces it (keepBackup); later
// changes in the same run keep nothing more.
void keepBackupOnce(RunState& state, const std::string& name, BackupKind kind);

// An interactive run lets the run lock go before it waits for the operator; a batch run keeps it
// until it ends.
void endWriting(RunState& state);

}  // namespace amorada
