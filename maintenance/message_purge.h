#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "maintenance/message_store.h"
#include "maintenance/recovery_plan.h"
#include "maintenance/run_state.h"
#include "shared/console.h"

namespace amorada {

// Choice 2 and the first step of a batch run: drop old and marked messages.
void purgeMessages(Console& console, RunState& state);

// A new store and its index take the place of AMSG.DAT and AMSG.INX, as a message purge and a
// repair of the message files replace them: the store is written into AMSG.NEW and the index,
// when AMSG.INX is there, into AMSG.INX.NEW, both flushed; the change is recorded (with the
// stamps of the old files and the digests of the new ones), and finishMessagePurge completes
// it. `read` are the old files' stamps when the caller read them:
// when they changed since (the door wrote), nothing is changed and false comes back.
// `keepBackups` is called once the change is sure, before anything is replaced.
// `removed` is what the change removes, recorded for a run that finishes it.
bool replaceMessageFiles(std::string_view newStore, const MessageIndex& newIndex,
                         const MessageStamps& read, const std::function<void()>& keepBackups,
                         const RemovedCounts& removed = {});

// The steps of a message purge after it was recorded as pending work, taken by the purge itself
// and, from the start, by the next run when a run was cut short: AMSG.NEW, while it is still
// there, takes AMSG.DAT's place; AMSG.INX.NEW, while it is still there and holds the bytes the
// record names, takes AMSG.INX's; when neither it nor AMSG.INX holds them, AMSG.INX is written
// from AMSG.DAT's records; and the record goes. `details` are the record's. When AMSG.NEW was
// gone already and the door wrote to the message files since (messageFilesAfterPurge), AMSG.INX
// becomes the new store's index with what the door wrote; when that cannot be told apart the run
// ends (65) with the files as they are.
void finishMessagePurge(std::string_view details);

// messageFilesAfterPurge for AMSG.DAT and AMSG.INX as they stand now. Reads only.
MessageFilesAfterPurge messageFilesAfterPurgeNow(std::string_view details);

}  // namespace amorada
