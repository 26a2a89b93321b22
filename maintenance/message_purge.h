#pragma once

#include <optional>

#include "maintenance/message_store.h"
#include "maintenance/run_state.h"
#include "shared/console.h"

namespace amorada {

// Choice 2 and the first step of a batch run: drop old and marked messages.
void purgeMessages(Console& console, RunState& state);

// The steps of a message purge after it was recorded as pending work, taken by the purge itself
// and, from the start, by the next run when a run was cut short: AMSG.NEW, while it is still
// there, takes AMSG.DAT's place, AMSG.INX is written for the store (from `newIndex` when the
// caller has it, else from AMSG.DAT's records), and the record goes.
void finishMessagePurge(std::optional<MessageIndex> newIndex);

}  // namespace amorada
