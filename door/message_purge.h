#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "door/message_store.h"
#include "door/recovery_plan.h"
#include "door/run_state.h"

namespace amorada {

// What a message purge tells the one who watches it; any may be left empty.
struct MessagePurgeProgress {
  std::function<void()> started;  // AMSG.INX is read; each message's fate is told next
  // After each message's fate: how many of the index's messages are left to tell, how many were
  // purged for their age so far, and whether this one was.
  std::function<void(long left, long purged, bool purgedNow)> counted;
  std::function<void()> givenUp;  // the door wrote to the message files meanwhile: see below
};

// A message purge, once the run writes (beginWriting): drops the messages older than `dayLimit`
// days and those the door marked for removal, as planMessagePurge decides, unless this would keep
// nothing and no purge of the run kept a message (state.messageKeptThisRun), or would write the
// files again as they are. No AMSG.INX: nothing is done, and false comes back. When the door wrote
// to the message files while the purge worked, nothing is changed and the run ends (RunEnded, 75)
// after `givenUp`.
bool purgeMessageFiles(RunState& state, long dayLimit, const MessagePurgeProgress& progress);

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
