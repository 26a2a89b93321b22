// AMSG.INX and AMSG.DAT together, as the message purge takes them: the index is read, the
// messages it keeps are copied into a new store, and the new store is scanned for damage before
// it may replace the old one. The scan must find exactly the damage there is, and a store it
// passes must give an index that tiles it and that AMSG.INX carries back unchanged. A store
// that scans clean, purged by its own index, must come out clean with the kept messages in it.
//
// The plan the purge and amcheck's preview share (planMessagePurge) is held against the copy
// pass worked out here: the same fates, the same new store, the same reason to stop.
//
// Input: two bytes (little-endian) give the length of the index text, one byte the day limit;
// the index text follows, and the rest is the store.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "door/day_numbers.h"
#include "door/message_purge_plan.h"
#include "door/message_store.h"
#include "shared/format_error.h"

namespace {

using amorada::MessageIndex;
using amorada::MessageIndexEntry;
using amorada::MessageRecord;

constexpr std::size_t kRecord = MessageRecord::kLength;
constexpr std::string_view kToday = "01-28-1992";

void check(bool property) {
  if (!property) {
    __builtin_trap();
  }
}

std::size_t recordCount(std::string_view store) {
  return store.size() / kRecord;
}

// Records first..first+count-1 of the store; those it does not hold (below 1, beyond the end)
// are zero bytes, as the purge reads them.
std::string readRecords(std::string_view store, long first, long count) {
  std::string records(static_cast<std::size_t>(count) * kRecord, '\0');
  const long held = static_cast<long>(recordCount(store));
  for (long n = std::max(first, 1L); n <= std::min(first + count - 1, held); ++n) {
    std::copy_n(store.begin() + (n - 1) * static_cast<long>(kRecord), kRecord,
                records.begin() + (n - first) * static_cast<long>(kRecord));
  }
  return records;
}

MessageRecord recordOf(std::string_view records, std::size_t n) {
  MessageRecord record;
  std::copy_n(records.begin() + static_cast<std::ptrdiff_t>((n - 1) * kRecord), kRecord,
              record.bytes.begin());
  return record;
}

// The kind of record n, read from the bytes here rather than through MessageRecord.
std::string_view kindOf(std::string_view records, std::size_t n) {
  return records.substr((n - 1) * kRecord, 5);
}

struct Purge {
  std::string store;              // AMSG.NEW
  std::vector<std::size_t> kept;  // the positions of the kept entries in the index
};

// The purge's copy pass: marked and too old messages are dropped, the others copied in index
// order; an entry that ends before it begins keeps its message but copies no record. Nothing
// when the copy would pass 32767 records (the purge refuses the index then).
std::optional<Purge> purge(const MessageIndex& index, std::string_view store, long dayLimit) {
  Purge result;
  for (std::size_t i = 0; i < index.size(); ++i) {
    const MessageIndexEntry& entry = index[i];
    if (entry.isMarkedForRemoval()) {
      continue;
    }
    const MessageRecord header = recordOf(readRecords(store, entry.firstRecord, 1), 1);
    if (std::lround(amorada::DaysBetween(kToday, header.messageDate())) > dayLimit) {
      continue;
    }
    result.kept.push_back(i);
    if (entry.lastRecord < entry.firstRecord) {
      continue;
    }
    const long length = entry.lastRecord - entry.firstRecord + 1;
    if (static_cast<long>(recordCount(result.store)) + length > 32767) {
      return std::nullopt;
    }
    result.store += readRecords(store, entry.firstRecord, length);
  }
  return result;
}

// What the scan must report, worked out record by record.
const char* expectedDamage(std::string_view store) {
  for (std::size_t n = 1; n <= recordCount(store); ++n) {
    const std::string_view kind = kindOf(store, n);
    if (n == 1 && kind != "00000") {
      return amorada::kFirstRecordNotValid;
    }
    if (kind != "00000" && kind != "11111") {
      return amorada::kInvalidMessageType;
    }
  }
  return nullptr;
}

// The scan of a store: the right damage, or an index of one entry per header record that tiles
// the store, carries each header's key and reads back from its AMSG.INX form.
amorada::StoreScan checkedScan(std::string_view store) {
  const amorada::StoreScan scan = amorada::scanMessageRecords(store);
  const char* expected = expectedDamage(store);
  check((scan.damage == nullptr) == (expected == nullptr));
  if (scan.damage != nullptr) {
    check(std::string_view(scan.damage) == expected);
    return scan;
  }

  const MessageIndex& index = scan.index;
  const std::size_t count = recordCount(store);
  std::size_t headers = 0;
  for (std::size_t n = 1; n <= count; ++n) {
    headers += kindOf(store, n) == "00000" ? 1 : 0;
  }
  check(index.size() == headers);
  check(index.empty() == (count == 0));
  long next = 1;
  for (const MessageIndexEntry& entry : index) {
    check(entry.firstRecord == next);
    check(entry.lastRecord >= entry.firstRecord);
    const auto first = static_cast<std::size_t>(entry.firstRecord);
    check(kindOf(store, first) == "00000");
    check(entry.messageKey == store.substr((first - 1) * kRecord + 15, 10));
    for (long n = entry.firstRecord + 1; n <= entry.lastRecord; ++n) {
      check(kindOf(store, static_cast<std::size_t>(n)) == "11111");
    }
    next = entry.lastRecord + 1;
  }
  check(next == static_cast<long>(count) + 1);

  // The key goes into AMSG.INX as it stands, a line feed in it as a blank: the index reads back.
  MessageIndex reread;
  try {
    reread = amorada::parseMessageIndex(amorada::formatMessageIndex(index));
  } catch (const amorada::FormatError&) {
    __builtin_trap();
  }
  check(reread.size() == index.size());
  for (std::size_t i = 0; i < index.size(); ++i) {
    check(reread[i].firstRecord == index[i].firstRecord);
    check(reread[i].lastRecord == index[i].lastRecord);
    check(reread[i].isMarkedForRemoval() == index[i].isMarkedForRemoval());
  }
  return scan;
}

// The shared plan over the same index and store tells the story the copy pass here tells.
void checkPlan(const MessageIndex& index, std::string_view store, long dayLimit) {
  const amorada::MessagePurgePlan plan = amorada::planMessagePurge(
      index, store, [] { return std::string(kToday); }, dayLimit);
  const std::optional<Purge> made = purge(index, store, dayLimit);
  check((plan.stop == amorada::MessagePurgeStop::kTooManyRecords) == !made.has_value());
  if (!made) {
    return;
  }
  check(plan.fates.size() == index.size());
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < plan.fates.size(); ++i) {
    if (plan.fates[i] == amorada::MessageFate::kKept) {
      kept.push_back(i);
    }
  }
  check(kept == made->kept);
  check(amorada::keptRecordBytes(plan.kept, store) == made->store);
  check(plan.keptRecordCount == static_cast<std::int64_t>(recordCount(made->store)));
  if (made->kept.empty()) {
    check(plan.stop == amorada::MessagePurgeStop::kNothingKept);
    return;
  }
  const char* damage = expectedDamage(made->store);
  check((plan.stop == amorada::MessagePurgeStop::kDamagedStore) == (damage != nullptr));
  if (damage != nullptr) {
    check(std::string_view(plan.damage) == damage);
    return;
  }
  check(plan.stop == amorada::MessagePurgeStop::kNone);
  check(plan.newIndex == amorada::scanMessageRecords(made->store).index);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) {
    return 0;
  }
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t indexLength = std::min<std::size_t>(data[0] | (data[1] << 8), size - 3);
  const long dayLimit = data[2];
  const std::string_view indexText = input.substr(3, indexLength);
  const std::string_view store = input.substr(3 + indexLength);
  if (recordCount(store) > 32767) {
    return 0;  // the purge refuses a store this large before it copies anything
  }

  // The store as the door left it, and the new one the purge makes by the index as read.
  const amorada::StoreScan old = checkedScan(store);
  try {
    const MessageIndex index = amorada::parseMessageIndex(indexText);
    if (const std::optional<Purge> made = purge(index, store, dayLimit)) {
      checkedScan(made->store);
    }
    checkPlan(index, store, dayLimit);
  } catch (const amorada::FormatError&) {
    // A malformed AMSG.INX is refused before anything is copied.
  }

  // A sound store purged by its own index: the new store is sound and holds the kept messages,
  // in order, each as long as it was.
  if (old.damage == nullptr) {
    const std::optional<Purge> made = purge(old.index, store, dayLimit);
    check(made.has_value());
    const amorada::StoreScan fresh = checkedScan(made->store);
    check(fresh.damage == nullptr);
    check(fresh.index.size() == made->kept.size());
    for (std::size_t i = 0; i < made->kept.size(); ++i) {
      const MessageIndexEntry& was = old.index[made->kept[i]];
      const MessageIndexEntry& is = fresh.index[i];
      check(is.messageKey == was.messageKey);
      check(is.lastRecord - is.firstRecord == was.lastRecord - was.firstRecord);
    }
  }
  return 0;
}
