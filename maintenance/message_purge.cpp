#include "maintenance/message_purge.h"

#include <optional>
#include <string>

#include "maintenance/failure_trap.h"
#include "maintenance/message_store.h"
#include "maintenance/pending_work.h"
#include "maintenance/purge_rules.h"
#include "maintenance/status_row.h"
#include "shared/door_names.h"
#include "shared/durable_files.h"
#include "shared/exit_status.h"
#include "shared/file_error.h"
#include "shared/format_error.h"

namespace amorada {
namespace {

// Interactive only: the day limit, confirmed. The confirmation shows the limit as the purge
// will use it, a whole number. Nothing when the answer was not a number of days.
std::optional<long> askDayLimit(Console& console) {
  const std::optional<std::string> limitText =
      askConfirmedDayLimit(console, [&](const std::string& typed) {
        console.printAt(kStatusRow, 8, "If a caller has not called in");
        console.printNumber(messageDayLimit(typed));
        console.print("days they will be purged! <Y/N>: ");
      });
  if (!limitText) {
    return std::nullopt;
  }
  return messageDayLimit(*limitText);
}

}  // namespace

void purgeMessages(Console& console, RunState& state) {
  const std::optional<long> limit =
      state.runMode == RunMode::Batch
          ? std::optional<long>(messageDayLimit(state.messageDayLimitText))
          : askDayLimit(console);
  if (!limit) {
    return;  // refused at the prompt: back to the menu with nothing done
  }
  beginWriting(console, state);

  // No index means no purge: back to the menu, or on with the batch. An index that is there but
  // cannot be opened or read ends the run with a report, like any other failing file.
  std::optional<RecordFile> indexFile;
  if (const auto failure = underFailureTrap([&] { indexFile.emplace(openMessageIndex()); })) {
    if (!failure->isMissingFile()) {
      throw endOfRunFor(*failure, state.activity);  // there, but it cannot be read: say so
    }
    return;
  }
  const MessageIndex index = readMessageIndex(*indexFile);

  showStatus(console, 15, "Message Purge in Progress...... Msgs:      Purged:");

  MessageFile store(kMessageStoreName);
  store.messageRecordCount();  // a store too large for the door is refused before any write
  // The work file starts empty, so nothing an interrupted run left in it reaches the store.
  MessageFile work(kMessageWorkName, OpenMode::kCreateFresh);
  WorkFileGuard workGuard(work.name());

  std::int64_t written = 0;  // records in the work file
  long purged = 0;
  long marked = 0;  // dropped for the door's removal mark, not counted on the screen
  const auto entries = static_cast<long>(index.size());
  for (long i = 1; i <= entries; ++i) {
    const MessageIndexEntry& entry = index[static_cast<std::size_t>(i - 1)];
    console.moveTo(kStatusRow, 52);
    console.printNumber(entries - i);
    // The whole message is read at once, when the mark does not decide; its first record is
    // the header with the date.
    const int length = std::max(entry.lastRecord - entry.firstRecord + 1, 1);
    std::vector<std::uint8_t> records;
    MessageRecord header;
    const MessageFate fate = messageFate(
        entry,
        [&] {
          records = store.readMessageRecords(entry.firstRecord, length);
          std::copy_n(records.begin(), MessageRecord::kLength, header.bytes.begin());
          return header.messageDate();
        },
        state.today, *limit);
    if (fate == MessageFate::kMarkedForRemoval) {
      ++marked;
      continue;
    }
    if (fate == MessageFate::kTooOld) {
      ++purged;
      console.moveTo(kStatusRow, 66);
      console.printNumber(purged);
      continue;
    }
    state.messageKeptThisRun = true;
    if (entry.lastRecord < entry.firstRecord) {
      continue;  // an entry that ends before it begins holds no record
    }
    if (written + length > MessageFile::kMostRecords) {
      throw FormatError(kMessageIndexName,
                        "the messages it lists would make a store of more than 32767 records");
    }
    work.writeMessageRecords(static_cast<int>(written + 1), records);
    written += length;
  }
  // Flushed once, below, and only when it is to replace the store.
  work.close();
  store.close();

  if (state.messageKeptThisRun) {
    // The new store is checked before it replaces the old one: a damaged copy is logged and the
    // run ends with AMSG.DAT and AMSG.INX as they were.
    std::optional<MessageIndex> rebuilt = rebuildMessageIndex(kMessageWorkName);
    if (!rebuilt) {
      throw RunEnded(exit_status::kDataError,
                     "amaint: message purge: the new message store is damaged (see AMAINT.ERR); "
                     "AMSG.DAT and AMSG.INX are left as they were");
    }
    // The store and its index as they stood before the run, for an operator who needs them back.
    keepBackupOnce(state, kMessageStoreName, BackupKind::kLink);
    keepBackupOnce(state, kMessageIndexName, BackupKind::kLink);
    // The new store is on disk, with the old one's permissions, before the marker names it;
    // after the marker it only has to take the old one's place.
    prepareReplacement(kMessageWorkName, kMessageStoreName);
    recordPendingWork(PendingWork::kMessagePurge, &workGuard);
    putInPlace(kMessageWorkName, kMessageStoreName);
    writeMessageIndex(*rebuilt);
    clearPendingWork();
    // Only a replaced store has lost its messages.
    state.messagesRemoved += purged + marked;
    state.markedMessagesRemoved += marked;
  }
  // Nothing kept in any purge of this run: the files stay as they are, and the work file goes.
  endWriting(state);
  console.Pause(3);
}

void finishMessagePurge(std::optional<MessageIndex> newIndex) {
  if (fileExists(kMessageWorkName)) {
    replaceFile(kMessageWorkName, kMessageStoreName);
  }
  if (!newIndex) {
    newIndex = rebuildMessageIndex(kMessageStoreName);
    if (!newIndex) {
      throw RunEnded(exit_status::kDataError,
                     "amaint: message purge: AMSG.DAT is damaged (see AMAINT.ERR); AMSG.INX is "
                     "not written again until it is mended");
    }
  }
  writeMessageIndex(*newIndex);
}

}  // namespace amorada
