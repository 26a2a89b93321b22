#include "door/message_store_repair.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#include "door/message_purge_plan.h"

namespace amorada {
namespace {

constexpr std::size_t kRecord = MessageRecord::kLength;

// A run of records of the old store, from 1: a message (its header and the continuations after
// it), or a damaged run: records of no known kind and the continuations after them up to the
// next header, or the continuations before the first header.
struct Span {
  std::int64_t first = 0;
  std::int64_t last = 0;
  bool sound = false;
};

// A record of no kind ends the message before it, so the records ahead of it stay: a sound
// message is never taken out because of what follows it.
std::vector<Span> messagesOf(std::string_view records) {
  const std::size_t count = records.size() / kRecord;
  std::vector<Span> spans;
  for (std::size_t j = 0; j < count; ++j) {
    const auto n = static_cast<std::int64_t>(j + 1);
    const MessageRecord record = messageRecordAt(records, n);
    if (record.isHeader()) {
      spans.push_back({n, n, true});
      continue;
    }
    // A continuation goes with the run it follows: its message, or the damage before it (no
    // header of its own is left to it). A record of no kind joins damage only.
    const bool joins = !spans.empty() && (record.isContinuation() || !spans.back().sound);
    if (joins) {
      spans.back().last = n;
    } else {
      spans.push_back({n, n, false});
    }
  }
  return spans;
}

// The index's ranges as a sorted list, for comparing coverage whatever the order of its lines.
std::vector<std::pair<std::int64_t, std::int64_t>> rangesOf(const MessageIndex& index) {
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  ranges.reserve(index.size());
  for (const MessageIndexEntry& entry : index) {
    ranges.emplace_back(entry.firstRecord, entry.lastRecord);
  }
  std::sort(ranges.begin(), ranges.end());
  return ranges;
}

using Line = std::tuple<std::int64_t, std::int64_t, std::string>;

Line lineOf(const MessageIndexEntry& entry) {
  return {entry.firstRecord, entry.lastRecord, entry.messageKey};
}

// The lines of `from` that `other` does not hold as often, in their order.
std::vector<MessageIndexEntry> linesNotIn(const MessageIndex& from, const MessageIndex& other) {
  std::map<Line, long> left;
  for (const MessageIndexEntry& entry : other) {
    ++left[lineOf(entry)];
  }
  std::vector<MessageIndexEntry> missing;
  for (const MessageIndexEntry& entry : from) {
    long& count = left[lineOf(entry)];
    if (count > 0) {
      --count;
    } else {
      missing.push_back(entry);
    }
  }
  return missing;
}

// What became of each message the old index named, and of its lines, for the report.
void tellChanges(MessageStoreRepair& repair, const std::vector<Span>& spans, std::size_t records,
                 const MessageIndex& old) {
  const auto wholeRecords = static_cast<std::int64_t>(records);
  // The run each record of the old store lay in; the piece at the end is taken out.
  std::vector<const Span*> runOf(records + 1, nullptr);
  std::map<std::int64_t, std::int64_t> newFirst;
  std::int64_t next = 1;
  for (const Span& span : spans) {
    for (std::int64_t n = span.first; n <= span.last; ++n) {
      runOf[static_cast<std::size_t>(n)] = &span;
    }
    if (span.sound) {
      newFirst[span.first] = next;
      next += span.last - span.first + 1;
    }
  }
  const std::int64_t stored = wholeRecords + (repair.pieceBytes > 0 ? 1 : 0);
  // outBefore[n]: how many of records 1..n are taken out (the piece at the end among them), so
  // that a line over many records costs no walk over them.
  std::vector<std::int64_t> outBefore(static_cast<std::size_t>(stored) + 1, 0);
  for (std::int64_t n = 1; n <= stored; ++n) {
    const auto at = static_cast<std::size_t>(n);
    outBefore[at] = outBefore[at - 1] + (n > wholeRecords || !runOf[at]->sound ? 1 : 0);
  }
  // Records from..to of the old store, counted where they went.
  const auto count = [&](ChangedMessage& message, std::int64_t from, std::int64_t to) {
    const std::int64_t lastStored = std::min(to, stored);
    if (to > stored) {
      message.recordsMissing += to - std::max(from - 1, stored);
    }
    if (from <= lastStored) {
      const std::int64_t out = outBefore[static_cast<std::size_t>(lastStored)] -
                               outBefore[static_cast<std::size_t>(from - 1)];
      message.recordsTakenOut += out;
      message.recordsElsewhere += lastStored - from + 1 - out;
    }
  };
  for (const MessageIndexEntry& entry : old) {
    const std::int64_t first = entry.firstRecord;
    const std::int64_t last = entry.lastRecord;
    if (first < 1 || last < first || first > stored) {
      continue;  // a line over no record of the store: only dropped
    }
    ChangedMessage message{.key = entry.messageKey, .oldFirst = first, .oldLast = last};
    const Span* run = first <= wholeRecords ? runOf[static_cast<std::size_t>(first)] : nullptr;
    if (run == nullptr || !run->sound) {
      count(message, first, last);
      repair.messagesTakenOut.push_back(message);
    } else if (run->first == first && last > run->last) {
      message.newFirst = newFirst.at(first);
      message.newLast = message.newFirst + (run->last - run->first);
      count(message, run->last + 1, last);
      repair.shortened.push_back(message);
    }
  }
  repair.linesDropped = linesNotIn(old, repair.index);
  repair.linesAdded = linesNotIn(repair.index, old);
}

// The door's removal mark stays on the message its entry (of `found`) covered exactly: one of
// `soundRanges`, which starts at `newFirst` in the new store.
void keepRemovalMarks(const MessageIndex& found,
                      const std::map<std::int64_t, std::int64_t>& newFirst,
                      const std::set<std::pair<std::int64_t, std::int64_t>>& soundRanges,
                      MessageStoreRepair& repair) {
  for (const MessageIndexEntry& entry : found) {
    if (!entry.isMarkedForRemoval() ||
        !soundRanges.contains({entry.firstRecord, entry.lastRecord})) {
      continue;
    }
    const std::int64_t first = newFirst.at(entry.firstRecord);
    // The new index is in the order of the store.
    const auto written = std::lower_bound(
        repair.index.begin(), repair.index.end(), first,
        [](const MessageIndexEntry& e, std::int64_t n) { return e.firstRecord < n; });
    if (!written->isMarkedForRemoval()) {
      written->messageKey = entry.messageKey;
      ++repair.marksKept;
    }
  }
}

}  // namespace

FoundMessageIndex readFoundMessageIndex(std::string_view text) {
  FoundMessageIndex found{.present = true, .readable = false, .entries = {}};
  found.entries = readableIndexEntries(text, found.readable);
  return found;
}

MessageStoreRepair planMessageStoreRepair(std::string_view storeFile,
                                          const FoundMessageIndex& found) {
  const std::size_t count = storeFile.size() / kRecord;
  if (count > static_cast<std::size_t>(MessageFile::kMostRecords)) {
    throw std::length_error("a message store of " + std::to_string(count) +
                            " records; the door numbers at most 32767");
  }
  const std::string_view records = storeFile.substr(0, count * kRecord);
  MessageStoreRepair repair;
  repair.pieceBytes = static_cast<std::int64_t>(storeFile.size() - records.size());

  const std::vector<Span> spans = messagesOf(records);
  // Where each sound message starts in the new store, by its old first record.
  std::map<std::int64_t, std::int64_t> newFirst;
  std::set<std::pair<std::int64_t, std::int64_t>> soundRanges;
  repair.store.reserve(records.size());
  for (const Span& span : spans) {
    const std::string_view bytes =
        records.substr(static_cast<std::size_t>(span.first - 1) * kRecord,
                       static_cast<std::size_t>(span.last - span.first + 1) * kRecord);
    if (span.sound) {
      newFirst[span.first] = static_cast<std::int64_t>(repair.store.size() / kRecord) + 1;
      soundRanges.emplace(span.first, span.last);
      repair.store += bytes;
    } else {
      ++repair.damagedRuns;
      repair.recordsTakenOut += span.last - span.first + 1;
      repair.takenOut += bytes;
    }
  }
  repair.takenOut += storeFile.substr(records.size());
  repair.storeChanges = repair.store.size() != storeFile.size();

  // The new index, as the purge writes it: one entry per message, its header's key.
  StoreScan scan = scanMessageRecords(repair.store);
  repair.index = std::move(scan.index);
  keepRemovalMarks(found.entries, newFirst, soundRanges, repair);

  // The index found stands when the store stays and its entries cover each message exactly.
  const bool indexSound = found.present ? found.readable && !repair.storeChanges &&
                                              rangesOf(found.entries) == rangesOf(repair.index)
                                        : repair.index.empty();
  repair.indexChanges = repair.storeChanges || !indexSound;
  tellChanges(repair, spans, count, found.entries);
  return repair;
}

}  // namespace amorada
