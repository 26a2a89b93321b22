// What a batch run `amaint /X.CFG /MDAYS:m /CDAYS:c` would remove from the files as they stand:
// the purges' own plans (door/message_purge_plan.h, door/user_purge_plan.h) over
// the files as amcheck read them, printed. Only what comes before the plans is followed here: an
// index or a store the message purge refuses, a user file the user purge cannot take.
#include "amcheck/checks.h"
#include "door/message_purge_plan.h"
#include "door/purge_rules.h"
#include "door/user_purge_plan.h"

namespace amorada::integrity {
namespace {

constexpr const char* kRemovesNothing = "; the run removes nothing";

// The message purge. Returns false when the run would stop there.
bool previewMessages(PurgePreview& preview, const MessageFiles& files,
                     const std::function<std::string()>& today) {
  if (!files.indexPresent) {
    preview.notes.push_back("AMSG.INX is missing: the message purge does nothing");
    return true;
  }
  if (!files.index) {
    preview.notes.push_back("the run stops at the message purge: " +
                            files.indexRefusal.value_or("AMSG.INX cannot be read") +
                            kRemovesNothing);
    return false;
  }
  if (!files.storeUsable || files.storeTooLarge) {
    preview.notes.push_back(
        std::string("the run stops at the message purge: AMSG.DAT ") +
        (files.storeTooLarge ? "holds more than 32767 records" : "cannot be used") +
        kRemovesNothing);
    return false;
  }
  // The store the purge reads: one that is missing is made empty, and a record it does not hold
  // reads as zero bytes either way.
  const MessagePurgePlan plan =
      planMessagePurge(*files.index, files.records, today, preview.messageDayLimit);
  switch (plan.stop) {
    case MessagePurgeStop::kTooManyRecords:
      preview.notes.push_back(
          "the run stops at the message purge: the messages kept would make a store of more "
          "than 32767 records" +
          std::string(kRemovesNothing));
      return false;
    case MessagePurgeStop::kDamagedStore:
      preview.notes.push_back(std::string("the run stops at the message purge: the new store "
                                          "would be damaged (\"") +
                              plan.damage + "\", logged in AMAINT.ERR)" + kRemovesNothing);
      return false;
    case MessagePurgeStop::kNothingKept:
      if (!plan.fates.empty()) {
        preview.notes.push_back(
            "no message would be kept, and a purge that keeps none leaves AMSG.DAT and AMSG.INX "
            "as they are: the " +
            std::to_string(plan.fates.size()) + " messages it would drop stay");
      }
      return true;
    case MessagePurgeStop::kNone:
      break;
  }
  for (std::size_t i = 0; i < plan.fates.size(); ++i) {
    if (plan.fates[i] == MessageFate::kKept) {
      continue;
    }
    const MessageIndexEntry& entry = (*files.index)[i];
    // The header is shown for a marked message too, which the purge does not read.
    const MessageRecord header = messageRecordAt(files.records, entry.firstRecord);
    preview.messages.push_back(
        {header.isHeader() ? std::string(header.messageKey()) : entry.messageKey,
         std::string(header.messageDate()), plan.fates[i] == MessageFate::kMarkedForRemoval,
         entry.firstRecord, entry.lastRecord});
  }
  return true;
}

void previewUsers(PurgePreview& preview, const UserFile& users,
                  const std::function<std::string()>& today) {
  if (!users.known) {
    preview.notes.push_back(
        "the run stops at the user purge: AMAST.DAT cannot be used; no user is removed");
    return;
  }
  if (users.recordsInFile > UserMasterFile::kMostRecords) {
    preview.notes.push_back(
        "the run stops at the user purge: AMAST.DAT holds more than 32767 records; no user is "
        "removed");
    return;
  }
  // A batch run marks nobody before its user purge.
  const UserPurgePlan plan = planUserPurge(users.records, today, preview.userDayLimit, 0);
  if (!plan.compacts) {
    if (plan.markedBefore > 0) {
      preview.notes.push_back("no user is too old, so there is no compaction: the " +
                              std::to_string(plan.markedBefore) + " users marked deleted stay");
    }
    return;
  }
  for (const int number : plan.removed) {
    const UserRecord& record = users.records[static_cast<std::size_t>(number - 1)];
    preview.users.push_back({number, std::string(record.alias()), std::string(record.lastDateOn()),
                             record.isDeleted()});
  }
  if (users.fragment != 0) {
    preview.notes.push_back("the compaction also drops the piece of " +
                            std::to_string(users.fragment) + " bytes at the end of AMAST.DAT");
  }
}

}  // namespace

PurgePreview previewBatchRun(const std::string& messageDayLimitText,
                             const std::string& userDayLimitText, const UserFile& users,
                             const MessageFiles& messages, const BatchRunOutlook& outlook,
                             const std::function<std::string()>& today) {
  PurgePreview preview;
  preview.messageDayLimitText = messageDayLimitText;
  preview.userDayLimitText = userDayLimitText;
  preview.messageDayLimit = messageDayLimit(messageDayLimitText);
  preview.userDayLimit = userDayLimit(userDayLimitText);
  if (outlook.pendingWork) {
    preview.notes.push_back(*outlook.pendingWork);
  }
  if (outlook.stopsAtStart) {
    preview.notes.push_back("the run stops before it writes anything: " + *outlook.stopsAtStart +
                            kRemovesNothing);
    return preview;
  }
  preview.notes.insert(preview.notes.end(), outlook.cautions.begin(), outlook.cautions.end());
  if (previewMessages(preview, messages, today)) {
    previewUsers(preview, users, today);
  }
  return preview;
}

}  // namespace amorada::integrity
