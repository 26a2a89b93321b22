// What a message purge does, worked out from the index and the store's records before anything
// is written: the purge carries out this plan and amcheck's preview prints it, so the two cannot
// tell different stories.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "door/message_store.h"
#include "door/purge_rules.h"

namespace amorada {

// Records first..first+count-1 of the old store, copied in this order into the new one.
struct KeptRecords {
  int first = 0;
  int count = 0;
  bool operator==(const KeptRecords&) const = default;
};

// Why a purge replaces nothing.
enum class MessagePurgeStop {
  kNone,            // the new store and its index replace AMSG.DAT and AMSG.INX
  kTooManyRecords,  // the kept messages would make a store of more than 32767 records
  kNothingKept,     // no message is kept: AMSG.DAT and AMSG.INX stay as they are
  kDamagedStore,    // the new store would be damaged: logged, the run ends
};

struct MessagePurgePlan {
  // One per entry of the index, in its order; when the store would grow too large, up to and
  // including the entry that makes it so, where the purge stops.
  std::vector<MessageFate> fates;
  std::vector<KeptRecords> kept;  // adjacent runs joined
  std::int64_t keptRecordCount = 0;
  MessagePurgeStop stop = MessagePurgeStop::kNone;
  std::size_t tooManyAt = 0;     // kTooManyRecords: the entry (from 0) that passes 32767 records
  const char* damage = nullptr;  // kDamagedStore: the reason, as scanMessageRecords gives it
  // The new store's index: empty when nothing is kept, meaningless when the purge stops for the
  // size or the damage.
  MessageIndex newIndex;
  long purged = 0;  // too old
  long marked = 0;  // marked for removal by the door
};

// Record n of a store's bytes (whole records); a record it does not hold, below 1 or past the
// end, reads as 80 zero bytes, as the purge reads it from the file.
MessageRecord messageRecordAt(std::string_view records, std::int64_t n);

// The plan for the entries of `index` over the store's bytes `records`. `today` is asked once
// for each message that is aged (not marked), in the order of the index.
MessagePurgePlan planMessagePurge(const MessageIndex& index, std::string_view records,
                                  const std::function<std::string()>& today, long dayLimit);

// The bytes of the new store: the kept runs of `records`, zero bytes for records it does not
// hold.
std::string keptRecordBytes(const std::vector<KeptRecords>& kept, std::string_view records);

}  // namespace amorada
