#include "door/recovery_plan.h"

#include "door/door_files.h"
#include "door/index_files.h"
#include "shared/report_text.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <map>
#include <utility>

namespace amorada {
namespace {

struct Change {
  PendingWork work;
  const char* line;  // the marker's text
};

constexpr std::array kChanges = {
    Change{PendingWork::kMessagePurge, "message purge"},
    Change{PendingWork::kUserPurge, "user purge"},
    Change{PendingWork::kIndexRebuild, "index rebuild"},
    Change{PendingWork::kIndexConversion, "index conversion"},
    Change{PendingWork::kRestore, "restore"},
};

constexpr std::string_view kEndLine = "end\r\n";

Recovery act(RecoveryAction action, std::optional<PendingWork> work = std::nullopt) {
  Recovery recovery;
  recovery.action = action;
  recovery.work = work;
  return recovery;
}

Recovery stop(std::optional<PendingWork> work, std::string file, std::string reason,
              std::string advice) {
  Recovery recovery = act(RecoveryAction::kStop, work);
  recovery.file = std::move(file);
  recovery.reason = std::move(reason);
  recovery.advice = std::move(advice);
  return recovery;
}

}  // namespace

std::string recordedValue(std::string_view details, std::string_view name) {
  for (const std::string_view line : detailLines(details)) {
    if (line.size() > name.size() && line.starts_with(name) && line[name.size()] == ' ') {
      return std::string(line.substr(name.size() + 1));
    }
  }
  return "";
}

namespace {

// The number before the first blank of a digest ("480 9f0c...": its length) or of the third
// item of a stamp ("2049 131 92010 1797178800.49": the size); nullopt when there is none.
std::optional<std::size_t> numberItem(std::string_view text, std::size_t item) {
  for (; item > 0; --item) {
    const std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos) {
      return std::nullopt;
    }
    text.remove_prefix(blank + 1);
  }
  std::size_t value = 0;
  const std::string_view digits = text.substr(0, text.find(' '));
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

// A key as the door compares it: without the blanks that fill its field.
std::string_view keyText(const MessageIndexEntry& entry) {
  const std::string_view key = entry.messageKey;
  return key.substr(0, key.find_last_not_of(' ') + 1);
}

int recordsOf(const MessageIndexEntry& entry) {
  return int{entry.lastRecord} - int{entry.firstRecord} + 1;
}

// Whether `entries`, in order, are the messages of `records` (whole records: one header and its
// continuations each) numbered from `before` + 1, each with its header's key or the removal mark.
bool indexesRecords(const MessageIndex& entries, std::string_view records, int before) {
  const StoreScan scan = scanMessageRecords(records);
  if (scan.damage != nullptr || scan.index.size() != entries.size()) {
    return false;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const MessageIndexEntry& entry = entries[i];
    const MessageIndexEntry& message = scan.index[i];
    if (entry.firstRecord != message.firstRecord + before ||
        entry.lastRecord != message.lastRecord + before ||
        (!entry.isMarkedForRemoval() && keyText(entry) != keyText(message))) {
      return false;
    }
  }
  return true;
}

// Whether the entries tile a store from record 1, as an index AMAINT writes and the door's
// appended lines do: a purge of such an index keeps each kept entry as one message.
bool tilesAStore(const MessageIndex& entries) {
  int next = 1;
  for (const MessageIndexEntry& entry : entries) {
    if (entry.firstRecord != next || recordsOf(entry) < 1) {
      return false;
    }
    next = entry.lastRecord + 1;
  }
  return true;
}

// The door's removal marks on the lines of the index the purge read (`read`, as they stand now)
// carried onto the new store's index (`kept`): its messages are the entries the purge kept, in
// their order, each of as many records and with the same key, unless the door has marked the
// line since. Line i can be message j only between the earliest and the latest place j can have
// in any such reading (found from each end, first fit); j is marked only when every line in
// that stretch that could be it is marked. Gives how many it marked.
std::size_t carryRemovalMarks(const MessageIndex& read, MessageIndex& kept) {
  const auto fits = [](const MessageIndexEntry& line, const MessageIndexEntry& message) {
    return recordsOf(line) == recordsOf(message) &&
           (line.isMarkedForRemoval() || keyText(line) == keyText(message));
  };
  const std::size_t lines = read.size();
  std::vector<std::size_t> earliest(kept.size());
  std::vector<std::size_t> latest(kept.size());
  std::size_t at = 0;
  for (std::size_t j = 0; j < kept.size(); ++j, ++at) {
    while (at < lines && !fits(read[at], kept[j])) {
      ++at;
    }
    if (at == lines) {
      return 0;  // the new store is not this index's messages in its order: nothing is carried
    }
    earliest[j] = at;
  }
  std::size_t end = lines;  // one past the last line message j may be
  for (std::size_t j = kept.size(); j-- > 0;) {
    while (end > 0 && !fits(read[end - 1], kept[j])) {
      --end;
    }
    if (end == 0) {
      return 0;
    }
    latest[j] = --end;
  }
  // The unmarked lines of each key and length, in order.
  std::map<std::pair<std::string_view, int>, std::vector<std::size_t>> unmarked;
  for (std::size_t i = 0; i < lines; ++i) {
    if (!read[i].isMarkedForRemoval()) {
      unmarked[{keyText(read[i]), recordsOf(read[i])}].push_back(i);
    }
  }
  std::size_t marked = 0;
  for (std::size_t j = 0; j < kept.size(); ++j) {
    if (kept[j].isMarkedForRemoval()) {
      continue;
    }
    const auto same = unmarked.find({keyText(kept[j]), recordsOf(kept[j])});
    if (same != unmarked.end()) {
      const auto next = std::lower_bound(same->second.begin(), same->second.end(), earliest[j]);
      if (next != same->second.end() && *next <= latest[j]) {
        continue;  // it may be an unmarked line
      }
    }
    kept[j].messageKey = "**********";
    ++marked;
  }
  return marked;
}

// The recorded message purge can be finished: its new store is still there and the files it
// replaces stand as the purge read them, or the new store has taken AMSG.DAT's place already.
// Anything else might lose what the door wrote since, or bring back what the purge removed.
Recovery messagePurgeRecovery(const PendingRecord& record, const FoundState& found) {
  const std::string store = recordedValue(record.details, kMessageStoreName);
  const std::string index = recordedValue(record.details, kMessageIndexName);
  const std::string work = recordedValue(record.details, kMessageWorkName);
  if (found.workPresent[WorkKind::kStore]) {
    // The new store as it was flushed, and the files it replaces as the purge read them.
    if (!work.empty() && work == found.workDigest && store == found.stamps.store &&
        index == found.stamps.index) {
      return act(RecoveryAction::kFinish, record.work);
    }
    return act(RecoveryAction::kDiscardChange, record.work);
  }
  // Gone: it has taken AMSG.DAT's place if AMSG.DAT begins with its bytes; the door may have
  // written messages after them since, and marks.
  if (found.afterPurge) {
    switch (found.afterPurge->standing) {
      case MessageFilesAfterPurge::Standing::kAsLeft:
      case MessageFilesAfterPurge::Standing::kDoorWrote:
        return act(RecoveryAction::kFinish, record.work);
      case MessageFilesAfterPurge::Standing::kCannotJoin:
        return stop(record.work, kPendingWorkName,
                    std::string("names an unfinished message purge whose new store begins ") +
                        kMessageStoreName + ", but " + found.afterPurge->problem,
                    std::string("Compare ") + kMessageStoreName + " and " + kMessageIndexName +
                        " with their copies in AMBACKUP, then delete " + kPendingWorkName);
      case MessageFilesAfterPurge::Standing::kNotNewStore:
        break;
    }
  }
  return stop(record.work, kPendingWorkName,
              std::string("names an unfinished message purge whose new store is gone, and ") +
                  kMessageStoreName + " is not the store it made",
              std::string("Compare ") + kMessageStoreName + " and " + kMessageIndexName +
                  " with their copies in AMBACKUP, then delete " + kPendingWorkName);
}

// The work files a restore's record names ("AMSG.NEW 4800 9f0c..."): each must be one of ours
// and, while it is still there, hold the bytes recorded. A work file is renamed over its file
// only then; one that is gone has taken its place.
Recovery restoreRecovery(const PendingRecord& record, const FoundState& found) {
  for (const std::string_view line : detailLines(record.details)) {
    const std::string_view name = line.substr(0, line.find(' '));
    const auto work = std::find_if(kWorkFiles.begin(), kWorkFiles.end(),
                                   [&](const WorkFile& file) { return name == file.name; });
    if (work == kWorkFiles.end() || name.size() == line.size()) {
      return stop(record.work, kPendingWorkName,
                  "names an unfinished restore of \"" + escapedForReport(line) +
                      "\", which is not a work file of a restore",
                  "amcheck writes no such record: delete it and the work files, then run amcheck "
                  "--restore again");
    }
    if (found.workPresent[work->kind] &&
        found.restoreDigests[work->kind] != line.substr(name.size() + 1)) {
      return stop(record.work, work->name,
                  std::string("is not the file the unfinished restore wrote"),
                  std::string("Look at it, then delete it and ") + kPendingWorkName +
                      " and run amcheck --restore again");
    }
  }
  return act(RecoveryAction::kFinish, record.work);
}

// Whether `file` is a work file of the restore `found` records: it may stand where its file does
// not (a file put back that was missing).
bool restoredByRecord(const FoundState& found, const WorkFile& file) {
  if (found.marker != FoundState::Marker::kRecord || found.record->work != PendingWork::kRestore) {
    return false;
  }
  for (const std::string_view line : detailLines(found.record->details)) {
    if (line.starts_with(std::string(file.name) + " ")) {
      return true;
    }
  }
  return false;
}

// "1 record", "N records": the whole records in `bytes` bytes of a store.
std::string recordsIn(std::size_t bytes) {
  const std::size_t count = bytes / MessageRecord::kLength;
  return plural(static_cast<long long>(count), "record", "records");
}

// A purge cut short before AMSG.INX's rename, its new store in place, and the door's records
// after it (`added`, the store's records from `before` on): AMSG.INX (`text`) is the index the
// purge read, then the door's lines: the door only appends lines, and its marks change a line's
// key in place. The new index is the new store's (`newStoreIndex`), the marks carried, then the
// door's lines.
MessageFilesAfterPurge joinedWithDoorLines(MessageFilesAfterPurge after, std::string_view details,
                                           std::string_view text, std::string_view added,
                                           int before, const MessageIndex& newStoreIndex) {
  using Standing = MessageFilesAfterPurge::Standing;
  // When AMSG.DAT gained no record, no message of the door's can be lost: what cannot be told
  // apart in AMSG.INX is left behind, as when it is written from the store alone.
  const auto cannotJoin = [&](std::string problem) {
    if (added.empty()) {
      after.standing = Standing::kAsLeft;
    } else {
      after.problem = std::move(problem);
    }
    return after;
  };
  const std::string readStamp = recordedValue(details, kMessageIndexName);
  const std::optional<std::size_t> readSize =
      readStamp == "none" ? std::optional<std::size_t>(0) : numberItem(readStamp, 2);
  if (!readSize) {
    return cannotJoin("the record does not say how long " + std::string(kMessageIndexName) +
                      " was");
  }
  const std::size_t split = std::min(*readSize, text.size());
  if (split > 0 && text[split - 1] != '\n') {
    return cannotJoin(std::string(kMessageIndexName) + "'s first " + std::to_string(*readSize) +
                      " bytes, the index the purge read, no longer end with a whole line");
  }
  bool everyLine = false;
  const MessageIndex door = readableIndexEntries(text.substr(split), everyLine);
  if (!everyLine || !indexesRecords(door, added, before)) {
    return cannotJoin("the lines " + std::string(kMessageIndexName) +
                      " gained since the purge read it are not the door's lines for the " +
                      recordsIn(added.size()) + " " + kMessageStoreName + " gained");
  }
  MessageIndex newIndex = newStoreIndex;
  const MessageIndex read = readableIndexEntries(text.substr(0, split), everyLine);
  if (everyLine && tilesAStore(read)) {
    after.marksCarried = carryRemovalMarks(read, newIndex);
  }
  after.standing = Standing::kDoorWrote;
  after.index = formatMessageIndex(newIndex) + std::string(text.substr(split));
  after.doorMessages = door.size();
  return after;
}

}  // namespace

std::optional<std::string> notAnIndexFileLine(std::string_view details) {
  for (const std::string_view line : detailLines(details)) {
    if (!line.empty() && !isDoorIndexFileName(line)) {
      return std::string(line);
    }
  }
  return std::nullopt;
}

std::vector<std::string_view> detailLines(std::string_view details) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < details.size();) {
    const std::size_t end = std::min(details.find("\r\n", start), details.size());
    lines.push_back(details.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

const char* pendingWorkLine(PendingWork work) {
  for (const Change& change : kChanges) {
    if (change.work == work) {
      return change.line;
    }
  }
  return kChanges.front().line;  // every PendingWork is in the table
}

std::string pendingRecordText(const PendingRecord& record) {
  return std::string(pendingWorkLine(record.work)) + "\r\n" + record.details +
         std::string(kEndLine);
}

std::optional<PendingRecord> pendingRecordIn(std::string_view markerBytes) {
  if (!markerBytes.ends_with(kEndLine)) {
    return std::nullopt;
  }
  const std::size_t lineEnd = markerBytes.find("\r\n");
  const std::string_view name = markerBytes.substr(0, lineEnd);
  for (const Change& change : kChanges) {
    if (name == change.line) {
      return PendingRecord{change.work,
                           std::string(markerBytes.substr(
                               lineEnd + 2, markerBytes.size() - lineEnd - 2 - kEndLine.size()))};
    }
  }
  return std::nullopt;
}

std::string messagePurgeDetails(const MessageStamps& stamps, std::string_view newStoreDigest,
                                std::string_view newIndexDigest) {
  std::string details = std::string(kMessageStoreName) + " " + stamps.store + "\r\n" +
                        kMessageIndexName + " " + stamps.index + "\r\n" + kMessageWorkName + " " +
                        std::string(newStoreDigest) + "\r\n";
  if (!newIndexDigest.empty()) {
    details += std::string(kMessageIndexWorkName) + " " + std::string(newIndexDigest) + "\r\n";
  }
  return details;
}

constexpr std::string_view kRemovedLine = "REMOVED";

std::string removedDetail(const RemovedCounts& counts) {
  return std::string(kRemovedLine) + " " + std::to_string(counts.removed) + " " +
         std::to_string(counts.marked) + "\r\n";
}

RemovedCounts recordedRemoved(std::string_view details) {
  const std::string value = recordedValue(details, kRemovedLine);
  RemovedCounts counts;
  long long removed = 0;
  long long marked = 0;
  if (std::sscanf(value.c_str(), "%lld %lld", &removed, &marked) == 2 && removed >= 0 &&
      marked >= 0 && marked <= removed) {
    counts.removed = removed;
    counts.marked = marked;
  }
  return counts;
}

MessageFilesAfterPurge messageFilesAfterPurge(std::string_view details,
                                              const std::optional<std::string>& store,
                                              const std::optional<std::string>& index,
                                              std::string_view indexStamp) {
  using Standing = MessageFilesAfterPurge::Standing;
  MessageFilesAfterPurge after;
  const std::string work = recordedValue(details, kMessageWorkName);
  const std::optional<std::size_t> length = numberItem(work, 0);
  if (!store || !length || *length % MessageRecord::kLength != 0 || *length > store->size() ||
      contentDigest(std::string_view(*store).substr(0, *length)) != work) {
    return after;  // kNotNewStore
  }
  const std::string_view added = std::string_view(*store).substr(*length);
  const std::string prepared = recordedValue(details, kMessageIndexWorkName);
  if (added.empty() && (!index || indexStamp == recordedValue(details, kMessageIndexName) ||
                        (!prepared.empty() && contentDigest(*index) == prepared))) {
    after.standing = Standing::kAsLeft;
    return after;
  }
  after.standing = Standing::kCannotJoin;
  if (store->size() / MessageRecord::kLength >
      static_cast<std::size_t>(MessageFile::kMostRecords)) {
    after.problem = "it holds " + recordsIn(store->size()) + " now, more than the door numbers";
    return after;
  }
  const StoreScan newStore = scanMessageRecords(std::string_view(*store).substr(0, *length));
  if (newStore.damage != nullptr) {
    after.problem = "the new store is damaged";
    return after;
  }
  const int before = static_cast<int>(*length / MessageRecord::kLength);
  const std::string_view text = index ? std::string_view(*index) : std::string_view();
  bool everyLine = false;
  // Cut short after AMSG.INX's rename: it is the new store's index already, with the door's.
  const MessageIndex whole = readableIndexEntries(text, everyLine);
  if (everyLine && indexesRecords(whole, *store, 0)) {
    after.standing = Standing::kDoorWrote;
    after.indexInPlace = true;
    after.doorMessages = static_cast<std::size_t>(
        std::count_if(whole.begin(), whole.end(),
                      [&](const MessageIndexEntry& entry) { return entry.firstRecord > before; }));
    return after;
  }
  return joinedWithDoorLines(std::move(after), details, text, added, before, newStore.index);
}

std::string stopLine(const Recovery& recovery) {
  return recovery.file + " " + recovery.reason + "; nothing was changed. " + recovery.advice;
}

namespace {

// A work file whose target is missing is no leftover of ours (the old door program deleted the
// target before renaming): the only copy of the data may be in it. The stop, whatever a marker
// says; nullopt when there is no such file.
std::optional<Recovery> workFileWithoutTarget(const FoundState& found) {
  for (const WorkFile& file : kWorkFiles) {
    if (found.workPresent[file.kind] && !found.targetPresent[file.kind] &&
        !restoredByRecord(found, file)) {
      return stop(std::nullopt, file.name, std::string("is here but ") + file.target + " is not",
                  std::string("If ") + file.name + " holds the door's data, rename it to " +
                      file.target + ", else delete it");
    }
  }
  return std::nullopt;
}

// What the next run does, without its steps.
Recovery decide(const FoundState& found) {
  if (std::optional<Recovery> stopped = workFileWithoutTarget(found)) {
    return *stopped;
  }
  const bool anyWork =
      std::any_of(kWorkFiles.begin(), kWorkFiles.end(),
                  [&](const WorkFile& file) { return found.workPresent[file.kind]; }) ||
      !found.indexWorkFiles.empty();
  switch (found.marker) {
    case FoundState::Marker::kNone:
      return act(anyWork ? RecoveryAction::kDiscardWorkFiles : RecoveryAction::kNothing);
    case FoundState::Marker::kTorn:
      return act(RecoveryAction::kDiscardWorkFiles);
    case FoundState::Marker::kTooLarge:
      return stop(std::nullopt, kPendingWorkName,
                  "is " + std::to_string(found.markerBytes) +
                      " bytes, larger than any record of unfinished work amaint writes",
                  "Look at it, then delete it");
    case FoundState::Marker::kUnreadable:
      return stop(std::nullopt, kPendingWorkName, "cannot be read (" + found.markerProblem + ")",
                  "Let this user read it, or look at it and delete it");
    case FoundState::Marker::kRecord:
      break;
  }
  const PendingRecord& record = *found.record;
  if (record.work == PendingWork::kMessagePurge) {
    return messagePurgeRecovery(record, found);
  }
  if (record.work == PendingWork::kRestore) {
    return restoreRecovery(record, found);
  }
  if (record.work == PendingWork::kIndexConversion) {
    // Its lines become names the run renames over: only the door's own index files, bare. The
    // folder's writers could otherwise aim the rename at any file the run may replace.
    if (const std::optional<std::string> line = notAnIndexFileLine(record.details)) {
      return stop(record.work, kPendingWorkName,
                  "names an unfinished index conversion of \"" + escapedForReport(*line) +
                      "\", which is not one of the door's index files (AMINDEX.A to AMINDEX.Z, "
                      "AMINDEX)",
                  "amaint writes no such record: delete it and the AMINDEX*.NEW files, then "
                  "rebuild the index files (amaint, menu choice 4)");
    }
    // Its work files were flushed before the record; an index file may be new.
    return act(RecoveryAction::kFinish, record.work);
  }
  if (!found.userFilePresent) {
    return stop(record.work, kPendingWorkName,
                std::string("names an unfinished ") + pendingWorkLine(record.work) + ", but " +
                    UserMasterFile::kName + " is not here",
                std::string("Put ") + UserMasterFile::kName +
                    " back (AMBACKUP keeps a copy), then run amaint again");
  }
  return act(RecoveryAction::kFinish, record.work);
}

// The action's own steps.
std::vector<RecoveryStep> actionSteps(const Recovery& recovery, const FoundState& found) {
  const RecoveryStep marker{StepKind::kRemoveMarker, {kPendingWorkName}, ""};
  std::vector<RecoveryStep> steps;
  switch (recovery.action) {
    case RecoveryAction::kNothing:
      break;
    case RecoveryAction::kStop:
      steps.push_back({StepKind::kStop, {recovery.file}, stopLine(recovery)});
      break;
    case RecoveryAction::kDiscardWorkFiles:
      steps = strayWorkFileSteps({}, found);
      if (found.marker != FoundState::Marker::kNone) {
        steps.push_back(marker);
      }
      break;
    case RecoveryAction::kDiscardChange: {
      // The marker first: a run cut short after it leaves work files without a marker, which
      // the next run discards; it can never take the discarded change for a finished one.
      steps.push_back(marker);
      const std::vector<RecoveryStep> workFiles = strayWorkFileSteps({}, found);
      steps.insert(steps.end(), workFiles.begin(), workFiles.end());
      break;
    }
    case RecoveryAction::kFinish: {
      steps = finishingSteps(*found.record, found);
      // What is left beside the finished change is no part of it: it goes too, afterwards.
      const std::vector<RecoveryStep> stray = strayWorkFileSteps(steps, found);
      steps.insert(steps.end(), stray.begin(), stray.end());
      break;
    }
  }
  return steps;
}

}  // namespace

const WorkFile& workFile(WorkKind kind) {
  for (const WorkFile& file : kWorkFiles) {
    if (file.kind == kind) {
      return file;
    }
  }
  return kWorkFiles.front();  // every kind is in the table
}

Recovery planRecovery(const FoundState& found) {
  Recovery recovery = decide(found);
  // A backup cut short is no part of any change: it goes whatever else was left.
  for (const std::string& name : found.backupWorkFiles) {
    recovery.steps.push_back({StepKind::kRemoveBackupWork, {name}, ""});
  }
  const std::vector<RecoveryStep> steps = actionSteps(recovery, found);
  recovery.steps.insert(recovery.steps.end(), steps.begin(), steps.end());
  return recovery;
}

}  // namespace amorada
