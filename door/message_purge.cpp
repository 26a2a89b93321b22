#include "door/message_purge.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "door/message_purge_plan.h"
#include "door/message_store.h"
#include "door/pending_work.h"
#include "door/purge_rules.h"
#include "shared/door_names.h"
#include "shared/durable_files.h"
#include "shared/exit_status.h"
#include "shared/file_error.h"
#include "shared/format_error.h"

namespace amorada {
namespace {

// AMSG.INX's text; nothing when there is no index. No index means no purge: back to the menu, or
// on with the batch. An index that is there but cannot be opened or read ends the run with a
// report, like any other failing file.
std::optional<std::string> messageIndexText() {
  std::optional<RecordFile> indexFile;
  try {
    indexFile.emplace(openMessageIndex());
  } catch (const FileError& failure) {
    if (!failure.isMissingFile()) {
      throw;  // there, but it cannot be read: the run ends, saying so
    }
    return std::nullopt;
  }
  std::string indexText = readMessageIndexText(*indexFile);
  indexFile->close();
  return indexText;
}

// Each message's fate as the plan decided it, told one by one (`entries` in the index); a store
// that would grow too large stops where the plan stopped.
void countFates(RunState& state, const MessagePurgePlan& plan, long entries,
                const MessagePurgeProgress& progress) {
  long purged = 0;
  for (std::size_t i = 0; i < plan.fates.size(); ++i) {
    const MessageFate fate = plan.fates[i];
    if (fate == MessageFate::kTooOld) {
      ++purged;
    } else if (fate == MessageFate::kKept) {
      state.messageKeptThisRun = true;
    }
    if (progress.counted) {
      progress.counted(entries - static_cast<long>(i) - 1, purged, fate == MessageFate::kTooOld);
    }
    if (plan.stop == MessagePurgeStop::kTooManyRecords && i == plan.tooManyAt) {
      throw FormatError(kMessageIndexName,
                        "the messages it lists would make a store of more than 32767 records");
    }
  }
}

// Puts the new store and index in place of the message files as they were read (`read`), each
// kept in AMBACKUP first.
void replacePurgedFiles(RunState& state, const MessagePurgePlan& plan, const std::string& newStore,
                        const MessageStamps& read, const MessagePurgeProgress& progress) {
  // A damaged new store is logged and the run ends with AMSG.DAT and AMSG.INX as they were.
  if (plan.stop == MessagePurgeStop::kDamagedStore) {
    appendErrorLog(plan.damage);
    throw RunEnded(exit_status::kDataError,
                   "amaint: message purge: the new message store is damaged (see AMAINT.ERR); "
                   "AMSG.DAT and AMSG.INX are left as they were");
  }
  const bool replaced =
      replaceMessageFiles(newStore, plan.newIndex, read,
                          [&] {
                            keepBackupOnce(state, kMessageStoreName, BackupKind::kLink);
                            keepBackupOnce(state, kMessageIndexName, BackupKind::kLink);
                          },
                          {plan.purged + plan.marked, plan.marked});
  if (!replaced) {
    if (progress.givenUp) {
      progress.givenUp();
    }
    throw RunEnded(exit_status::kLockHeld,
                   "amaint: message purge: AMSG.DAT or AMSG.INX changed while the purge worked "
                   "(the door wrote to them); nothing was changed, try again later");
  }
  // Only a replaced store has lost its messages.
  state.messagesRemoved += plan.purged + plan.marked;
  state.markedMessagesRemoved += plan.marked;
}

}  // namespace

bool purgeMessageFiles(RunState& state, long dayLimit, const MessagePurgeProgress& progress) {
  // How the message files stand as the purge reads them: if the door writes to them before the
  // purge is recorded, the purge is given up rather than lose what it wrote.
  const MessageStamps read = currentMessageStamps();

  const std::optional<std::string> foundIndex = messageIndexText();
  if (!foundIndex) {
    return false;
  }
  const std::string& indexText = *foundIndex;
  const MessageIndex index = parseMessageIndex(indexText);
  if (progress.started) {
    progress.started();
  }

  // The whole store in one read: a store too large for the door is refused before any write,
  // so it is at most 32767 records.
  MessageFile store(kMessageStoreName);
  const std::vector<std::uint8_t> storeBytes =
      store.readMessageRecords(1, store.messageRecordCount());
  store.close();
  const std::string_view records(reinterpret_cast<const char*>(storeBytes.data()),
                                 storeBytes.size());

  const MessagePurgePlan plan = planMessagePurge(index, records, state.today, dayLimit);
  countFates(state, plan, static_cast<long>(index.size()), progress);
  const std::string newStore = keptRecordBytes(plan.kept, records);

  // A purge that keeps nothing replaces the files only when an earlier purge of the run kept a
  // message; one that would write them again as they are leaves them (and their backups) alone.
  const bool changesNothing = newStore == records && formatMessageIndex(plan.newIndex) == indexText;
  if (state.messageKeptThisRun && !changesNothing) {
    replacePurgedFiles(state, plan, newStore, read, progress);
  }
  return true;
}

bool replaceMessageFiles(std::string_view newStore, const MessageIndex& newIndex,
                         const MessageStamps& read, const std::function<void()>& keepBackups,
                         const RemovedCounts& removed) {
  // The work files start empty, so nothing an interrupted run left in them reaches the files.
  MessageFile work(kMessageWorkName, OpenMode::kCreateFresh);
  WorkFileGuard workGuard(work.name());
  if (!newStore.empty()) {
    work.writeMessageRecords(
        1, std::span(reinterpret_cast<const std::uint8_t*>(newStore.data()), newStore.size()));
  }
  // The new index is prepared beside AMSG.INX only: a work file without its target is what a
  // next run stops at. Without AMSG.INX, finishing writes the index from the new store.
  const std::string indexText = formatMessageIndex(newIndex);
  std::optional<WorkFileGuard> indexGuard;
  if (fileExists(kMessageIndexName)) {
    RecordFile indexWork(kMessageIndexWorkName, 1, OpenMode::kCreateFresh);
    indexGuard.emplace(indexWork.name());
    indexWork.writeAt(
        0, std::span(reinterpret_cast<const std::uint8_t*>(indexText.data()), indexText.size()));
    prepareReplacement(indexWork, NameOnDisk{resolveName(kMessageIndexName)},
                       FolderFlush::kByCaller);
  }
  // The new files are on disk, with the old ones' permissions, before the marker names them;
  // after the marker they only have to take the old ones' places.
  prepareReplacement(work.file(), NameOnDisk{resolveName(kMessageStoreName)});
  const MessageStamps now = currentMessageStamps();
  if (now != read) {
    // This narrows the window the door may write in; it does not close it: the door has no lock
    // on its message files.
    return false;
  }
  // The change is sure now: the store and its index as they stood before it, for an operator who
  // needs them back.
  keepBackups();
  std::vector<WorkFileGuard*> guards{&workGuard};
  if (indexGuard) {
    guards.push_back(&*indexGuard);
  }
  const std::string details = messagePurgeDetails(now, contentDigest(newStore),
                                                  indexGuard ? contentDigest(indexText) : "") +
                              removedDetail(removed);
  recordPendingWork(PendingWork::kMessagePurge, guards, details);
  finishMessagePurge(details);
  return true;
}

namespace {

// A message file's bytes, nullopt when it is not there; one larger than `mostBytes` is none the
// door writes (FormatError).
std::optional<std::string> messageFileBytes(const char* name, std::int64_t mostBytes,
                                            std::string_view bound) {
  if (!fileExists(name)) {
    return std::nullopt;
  }
  RecordFile file(name, 1, OpenMode::kReadOnly);
  std::string bytes = file.readAllAtMost(mostBytes, bound);
  file.close();
  return bytes;
}

}  // namespace

MessageFilesAfterPurge messageFilesAfterPurgeNow(std::string_view details) {
  std::optional<std::string> store;
  try {
    store = messageFileBytes(kMessageStoreName,
                             (MessageFile::kMostRecords + 1) * MessageRecord::kLength,
                             "bytes a message store of the door holds");
  } catch (const FormatError&) {
    return {};  // larger than any store the door writes: not the new store
  }
  std::optional<std::string> index;
  try {
    index = messageFileBytes(kMessageIndexName, kMostIndexBytes,
                             "bytes the door's message index holds");
  } catch (const FormatError&) {
    // Its lines cannot be told apart: what the plan makes of a store that gained records and an
    // index that gained none.
    index = "";
  }
  return messageFilesAfterPurge(details, store, index, fileStamp(kMessageIndexName));
}

void finishMessagePurge(std::string_view details) {
  const PendingRecord record{PendingWork::kMessagePurge, std::string(details)};
  carryOutSteps(finishingSteps(record, observeForFinishing(record)), {.details = details});
}

}  // namespace amorada
