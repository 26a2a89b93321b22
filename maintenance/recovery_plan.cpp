#include "maintenance/recovery_plan.h"

#include "maintenance/door_files.h"
#include "shared/index_files.h"
#include "shared/report_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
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

// The stamp recorded for `name` in a message purge's details ("AMSG.DAT <stamp>" lines); ""
// when the record has none.
std::string recordedStamp(std::string_view details, std::string_view name) {
  for (const std::string_view line : detailLines(details)) {
    if (line.size() > name.size() && line.starts_with(name) && line[name.size()] == ' ') {
      return std::string(line.substr(name.size() + 1));
    }
  }
  return "";
}

// The recorded message purge can be finished: its new store is still there and the files it
// replaces stand as the purge read them, or the new store has taken AMSG.DAT's place already.
// Anything else might lose what the door wrote since, or bring back what the purge removed.
Recovery messagePurgeRecovery(const PendingRecord& record, const FoundState& found) {
  const std::string store = recordedStamp(record.details, kMessageStoreName);
  const std::string index = recordedStamp(record.details, kMessageIndexName);
  const std::string work = recordedStamp(record.details, kMessageWorkName);
  if (found.workPresent[0]) {
    // The new store as it was flushed, and the files it replaces as the purge read them.
    if (!work.empty() && work == found.workDigest && store == found.stamps.store &&
        index == found.stamps.index) {
      return act(RecoveryAction::kFinish, record.work);
    }
    return act(RecoveryAction::kDiscardChange, record.work);
  }
  // Gone: it has taken AMSG.DAT's place if AMSG.DAT holds its bytes.
  if (!work.empty() && work == found.storeDigest) {
    return act(RecoveryAction::kFinish, record.work);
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
    const auto i = static_cast<std::size_t>(work - kWorkFiles.begin());
    if (found.workPresent[i] && found.restoreDigests[i] != line.substr(name.size() + 1)) {
      return stop(record.work, work->name,
                  std::string("is not the file the unfinished restore wrote"),
                  std::string("Look at it, then delete it and ") + kPendingWorkName +
                      " and run amcheck --restore again");
    }
  }
  return act(RecoveryAction::kFinish, record.work);
}

// Whether `i` of kWorkFiles is a work file of the restore `found` records: it may stand where its
// file does not (a file put back that was missing).
bool restoredByRecord(const FoundState& found, std::size_t i) {
  if (found.marker != FoundState::Marker::kRecord || found.record->work != PendingWork::kRestore) {
    return false;
  }
  for (const std::string_view line : detailLines(found.record->details)) {
    if (line.starts_with(std::string(kWorkFiles[i].name) + " ")) {
      return true;
    }
  }
  return false;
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

std::string contentDigest(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (const char byte : bytes) {
    hash ^= static_cast<unsigned char>(byte);
    hash *= 1099511628211ULL;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return std::to_string(bytes.size()) + " " + hex;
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
  const std::string value = recordedStamp(details, kRemovedLine);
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

std::string recordedDigest(std::string_view details, std::string_view name) {
  return recordedStamp(details, name);
}

std::string stopLine(const Recovery& recovery) {
  return recovery.file + " " + recovery.reason + "; nothing was changed. " + recovery.advice;
}

Recovery planRecovery(const FoundState& found) {
  // A work file whose target is missing is no leftover of ours (the old door program deleted
  // the target before renaming): the only copy of the data may be in it. Whatever a marker says.
  for (std::size_t i = 0; i < kWorkFiles.size(); ++i) {
    if (found.workPresent[i] && !found.targetPresent[i] && !restoredByRecord(found, i)) {
      const WorkFile& file = kWorkFiles[i];
      return stop(std::nullopt, file.name, std::string("is here but ") + file.target + " is not",
                  std::string("If ") + file.name + " holds the door's data, rename it to " +
                      file.target + ", else delete it");
    }
  }
  const bool anyWork = found.workPresent[0] || found.workPresent[1] || found.workPresent[2] ||
                       found.indexWorkPresent;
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

}  // namespace amorada
