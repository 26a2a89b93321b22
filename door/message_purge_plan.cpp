/*
 * Works out a message purge from the index and the store's bytes without writing anything.
 * planMessagePurge walks the index in order, takes each entry's fate, counts the marked and aged
 * ones and gathers the kept record ranges. keptRecordBytes builds the new store from those ranges,
 * and a scan of it gives the new index.
 */
#include "door/message_purge_plan.h"

#include <algorithm>

namespace amorada {

MessageRecord messageRecordAt(std::string_view records, std::int64_t n) {
  MessageRecord record;
  const std::int64_t held = static_cast<std::int64_t>(records.size() / MessageRecord::kLength);
  // held counts whole records only, so with 80-byte records a 200-byte store holds 2, and record 3
  // reads as zeros.
  if (n >= 1 && n <= held) {
    std::copy_n(records.begin() + (n - 1) * static_cast<std::int64_t>(MessageRecord::kLength),
                MessageRecord::kLength, record.bytes.begin());
  }
  return record;
}

std::string keptRecordBytes(const std::vector<KeptRecords>& kept, std::string_view records) {
  const std::int64_t held = static_cast<std::int64_t>(records.size() / MessageRecord::kLength);
  const auto length = static_cast<std::int64_t>(MessageRecord::kLength);
  std::int64_t count = 0;
  for (const KeptRecords& run : kept) {
    count += run.count;
  }
  std::string bytes;
  // The first loop sums the runs so the string is reserved once at its final size.
  bytes.reserve(static_cast<std::size_t>(count * length));
  for (const KeptRecords& run : kept) {
    const std::int64_t first = run.first;
    const std::int64_t last = first + run.count - 1;
    // Zero bytes for the records before the store's first and past its end.
    const std::int64_t heldFrom = std::max<std::int64_t>(first, 1);
    const std::int64_t heldTo = std::min(last, held);
    if (heldFrom > heldTo) {
      bytes.append(static_cast<std::size_t>(run.count * length), '\0');
      continue;
    }
    bytes.append(static_cast<std::size_t>((heldFrom - first) * length), '\0');
    bytes.append(records.substr(static_cast<std::size_t>((heldFrom - 1) * length),
                                static_cast<std::size_t>((heldTo - heldFrom + 1) * length)));
    bytes.append(static_cast<std::size_t>((last - heldTo) * length), '\0');
  }
  return bytes;
}

MessagePurgePlan planMessagePurge(const MessageIndex& index, std::string_view records,
                                  const std::function<std::string()>& today, long dayLimit) {
  MessagePurgePlan plan;
  plan.fates.reserve(index.size());
  bool keptAny = false;
  for (std::size_t i = 0; i < index.size(); ++i) {
    const MessageIndexEntry& entry = index[i];
    MessageRecord header;
    // The header is read from the store only when messageFate calls the lambda for the date.
    const MessageFate fate = messageFate(
        entry,
        [&] {
          header = messageRecordAt(records, entry.firstRecord);
          return header.messageDate();
        },
        today, dayLimit);
    plan.fates.push_back(fate);
    if (fate == MessageFate::kMarkedForRemoval) {
      ++plan.marked;
      continue;
    }
    if (fate == MessageFate::kTooOld) {
      ++plan.purged;
      continue;
    }
    // This is set before the empty-range check, so an entry that holds no record still counts as
    // kept.
    keptAny = true;
    if (entry.lastRecord < entry.firstRecord) {
      continue;  // an entry that ends before it begins holds no record
    }
    const int count = entry.lastRecord - entry.firstRecord + 1;
    // The check comes before the count is added and after the fate was pushed, so fates end at
    // this entry. With 32760 kept and count 10, 32770 passes 32767.
    if (plan.keptRecordCount + count > MessageFile::kMostRecords) {
      plan.stop = MessagePurgeStop::kTooManyRecords;
      plan.tooManyAt = i;
      return plan;
    }
    // Only the last run is joined: {1,3} and an entry at 4 make {1,5}; any other entry starts a
    // new run, keeping index order.
    if (!plan.kept.empty() &&
        plan.kept.back().first + plan.kept.back().count == entry.firstRecord) {
      plan.kept.back().count += count;
    } else {
      plan.kept.push_back({entry.firstRecord, count});
    }
    plan.keptRecordCount += count;
  }
  if (!keptAny) {
    plan.stop = MessagePurgeStop::kNothingKept;
    return plan;
  }
  // The new store is scanned as the door would read it before it may replace the old one.
  StoreScan scan = scanMessageRecords(keptRecordBytes(plan.kept, records));
  if (scan.damage != nullptr) {
    plan.stop = MessagePurgeStop::kDamagedStore;
    plan.damage = scan.damage;
    return plan;
  }
  // The index is rebuilt from the new store, so its record numbers are those of the compacted
  // file.
  plan.newIndex = std::move(scan.index);
  return plan;
}

}  // namespace amorada
