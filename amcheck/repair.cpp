// The repair runs in steps, each whole in itself, in this order: what an interrupted run left
// (finished or discarded as amaint's next run would), a piece at the end of AMAST.DAT, the
// message files, the index files, and last the owner, group and permissions of door files.
// Each step after the first is decided by the findings of a check made after that first step.
// A repair started as root in another user's folder first gives that user what an earlier root
// run left as root's (handOverRootFiles, as root), then does all of this as that user.
#include "amcheck/repair.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "amcheck/report_writers.h"
#include "amcheck/stored_fields.h"
#include "door/backups.h"
#include "door/door_files.h"
#include "door/index_files.h"
#include "door/index_rebuild.h"
#include "door/message_purge.h"
#include "door/message_store_repair.h"
#include "door/pending_work.h"
#include "door/taken_out.h"
#include "door/user_master_file.h"
#include "shared/ascii_case.h"
#include "shared/descriptor.h"
#include "shared/door_names.h"
#include "shared/exit_status.h"
#include "shared/failure_status.h"
#include "shared/file_error.h"
#include "shared/folder.h"
#include "shared/format_error.h"
#include "shared/record_file.h"
#include "shared/report_text.h"

namespace amorada::integrity {
namespace {

using enum FindingCode;

bool found(const Report& report, std::initializer_list<FindingCode> codes) {
  return std::any_of(report.findings.begin(), report.findings.end(), [&](const Finding& f) {
    return std::find(codes.begin(), codes.end(), f.code) != codes.end();
  });
}

// The time part of the names of what a repair takes out: local time, YYYYMMDD-HHMMSS.
std::string momentNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

struct Step {
  bool write;
  std::string moment;
  std::vector<RepairAction>& repairs;

  void done(std::string file, std::string action) {
    repairs.push_back({std::move(file), std::move(action)});
  }
};

// "118-122", or "118" for one record.
std::string recordRange(std::int64_t first, std::int64_t last) {
  return first == last ? std::to_string(first) : std::to_string(first) + "-" + std::to_string(last);
}

// Where the records went that a message's old index line gave it and the message no longer has.
std::string whereRecordsWent(const ChangedMessage& message) {
  std::string text;
  const auto part = [&](std::int64_t count, const char* one, const char* many) {
    if (count > 0) {
      text += (text.empty() ? "" : ", ") + plural(count, one, many);
    }
  };
  part(message.recordsTakenOut, "record taken out", "records taken out");
  part(message.recordsMissing, "record past the end of AMSG.DAT (not there to take out)",
       "records past the end of AMSG.DAT (not there to take out)");
  part(message.recordsElsewhere, "record now in another message, which stays",
       "records now in other messages, which stay");
  return text;
}

// Index lines as the report names them, the first few and a count of the rest:
// " (120-122 KEY, 123 KEY and 34 more)"; nothing for none.
std::string linesNamed(const std::vector<MessageIndexEntry>& lines) {
  constexpr std::size_t kNamed = 5;
  if (lines.empty()) {
    return {};
  }
  std::string text;
  for (std::size_t i = 0; i < lines.size() && i < kNamed; ++i) {
    text += (i == 0 ? "" : ", ") + recordRange(lines[i].firstRecord, lines[i].lastRecord) + " " +
            std::string(withoutFiller(lines[i].messageKey));
  }
  if (lines.size() > kNamed) {
    text += " and " + std::to_string(lines.size() - kNamed) + " more";
  }
  return " (" + text + ")";
}

// Where keepBackup keeps the newest generation of `name`: "AMBACKUP/AMSG.INX".
std::string backupNameOf(const std::string& name) {
  return std::string(kBackupFolderName) + "/" + upperCased(name);
}

// A piece shorter than a record at the end of AMAST.DAT: moved into AMBACKUP, the file cut to
// its whole records under a lock of the whole file, so the door writes nothing meanwhile.
void cutUserFile(Step& step) {
  const std::string name = resolveName(UserMasterFile::kName);
  RecordFile file(NameOnDisk{name}, UserRecord::kLength,
                  step.write ? OpenMode::kReadWriteCreate : OpenMode::kReadOnly);
  if (step.write) {
    file.lockFile();
  }
  const std::int64_t length = file.length();
  const auto piece = static_cast<std::int64_t>(length % UserRecord::kLength);
  if (piece == 0 || !isTakenAsUsers(userFileLayout(file))) {
    return;
  }
  std::string bytes(static_cast<std::size_t>(piece), '\0');
  file.readAt(length - piece,
              std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
  std::string kept = takenOutName(UserMasterFile::kName, step.moment);
  bool copyKept = !step.write && backupGenerations() > 0;
  if (step.write) {
    copyKept = keepBackup(UserMasterFile::kName, BackupKind::kCopy);
    kept = keepTakenOut(UserMasterFile::kName, bytes, step.moment);
    file.truncate(length - piece);
    file.flush();
  }
  file.close();
  step.done(UserMasterFile::kName,
            "the piece of " + plural(piece, "byte", "bytes") +
                " after its last whole record moved into " + kept +
                (copyKept ? "; AMAST.DAT as it stood kept in " + backupNameOf(UserMasterFile::kName)
                          : std::string()));
}

// AMSG.INX as it stands: missing, or its lines as far as they can be read.
FoundMessageIndex readFoundIndex() {
  std::optional<RecordFile> file;
  try {
    file.emplace(openMessageIndex());
  } catch (const FileError& failure) {
    if (failure.isMissingFile()) {
      return {};
    }
    throw;
  }
  try {
    return readFoundMessageIndex(readMessageIndexText(*file));
  } catch (const FormatError&) {
    // Longer than any index of the door's: written again from the store, no mark kept.
    return {.present = true, .readable = false, .entries = {}};
  }
}

// Which of the message files the repair kept in AMBACKUP first.
struct MessageFilesKept {
  bool store = false;
  bool index = false;
};

// Writes the mended message files, each kept in AMBACKUP first. The door may write its message
// files meanwhile: as the purge does, the repair changes nothing when they no longer stand as
// they were read (`read`).
void replaceMendedFiles(const MessageStoreRepair& repair, const MessageStamps& read,
                        MessageFilesKept& kept) {
  bool replaced = false;
  if (repair.storeChanges) {
    replaced = replaceMessageFiles(repair.store, repair.index, read, [&] {
      kept.store = keepBackup(kMessageStoreName, BackupKind::kLink);
      kept.index = keepBackup(kMessageIndexName, BackupKind::kLink);
    });
  } else if (currentMessageStamps() == read) {
    kept.index = keepBackup(kMessageIndexName, BackupKind::kLink);
    writeMessageIndex(repair.index);
    replaced = true;
  }
  if (!replaced) {
    throw TryAgainLater(
        "AMSG.DAT or AMSG.INX changed while the repair worked (the door wrote to them); they "
        "were not changed, try again when the door is not writing messages");
  }
}

// What was taken out of AMSG.DAT into `kept`, and what became of the messages.
void tellStoreMended(Step& step, const MessageStoreRepair& repair, const std::string& kept,
                     bool storeKept) {
  const auto messages = static_cast<std::int64_t>(repair.index.size());
  const auto shortened = static_cast<std::int64_t>(repair.shortened.size());
  const auto gone = static_cast<std::int64_t>(repair.messagesTakenOut.size());
  std::string what;
  if (repair.recordsTakenOut > 0) {
    // Records of no known kind and the continuations cut off by them: part of no message.
    what = plural(repair.recordsTakenOut, "damaged record", "damaged records") +
           (repair.damagedRuns > 1 ? " in " + std::to_string(repair.damagedRuns) + " places"
                                   : std::string());
  }
  if (repair.pieceBytes > 0) {
    what += (what.empty() ? "" : " and ") + std::string("the piece of ") +
            plural(repair.pieceBytes, "byte", "bytes") + " after the last whole record";
  }
  step.done(
      kMessageStoreName,
      what + " moved into " + kept + ", bytes unchanged; " +
          plural(messages, "message", "messages") + " kept in their order" +
          (shortened > 0 ? ": " + std::to_string(messages - shortened) + " whole, " +
                               std::to_string(shortened) + " shorter than the index said (below)"
                         : std::string()) +
          (gone > 0
               ? "; " + plural(gone, "message", "messages") + " the index named taken out (below)"
               : std::string()) +
          (storeKept ? "; the old AMSG.DAT kept in " + backupNameOf(kMessageStoreName)
                     : std::string()));
}

// Each message shorter than its old line said or taken out: a change of the store, or of the
// index alone where the store stays.
void tellMessagesChanged(Step& step, const MessageStoreRepair& repair) {
  const char* const changedFile = repair.storeChanges ? kMessageStoreName : kMessageIndexName;
  std::size_t told = 0;
  const std::size_t changed = repair.shortened.size() + repair.messagesTakenOut.size();
  for (const ChangedMessage& message : repair.shortened) {
    if (++told <= FindingRun::kShown) {
      step.done(changedFile, "message at records " +
                                 recordRange(message.oldFirst, message.oldLast) + " (key " +
                                 std::string(withoutFiller(message.key)) + ") now " +
                                 recordRange(message.newFirst, message.newLast) + ": " +
                                 whereRecordsWent(message));
    }
  }
  for (const ChangedMessage& message : repair.messagesTakenOut) {
    if (++told <= FindingRun::kShown) {
      step.done(changedFile, "message at records " +
                                 recordRange(message.oldFirst, message.oldLast) + " (key " +
                                 std::string(withoutFiller(message.key)) +
                                 ") taken out: " + whereRecordsWent(message));
    }
  }
  if (changed > FindingRun::kShown) {
    step.done(changedFile, "and " + std::to_string(changed - FindingRun::kShown) +
                               " more messages shortened or taken out");
  }
}

// AMSG.INX written again from the mended store: the lines dropped and added, the marks kept.
void tellIndexMended(Step& step, const MessageStoreRepair& repair, const FoundMessageIndex& index,
                     bool indexKept) {
  const auto messages = static_cast<std::int64_t>(repair.index.size());
  std::string lines;
  if (index.present) {
    lines = "; " + plural(static_cast<std::int64_t>(repair.linesDropped.size()), "line", "lines") +
            " dropped" + linesNamed(repair.linesDropped) +
            (index.readable ? "" : " and every line that could not be read") + ", " +
            std::to_string(repair.linesAdded.size()) + " added" + linesNamed(repair.linesAdded);
  }
  step.done(kMessageIndexName,
            std::string(index.present ? "written again" : "written") +
                " from AMSG.DAT: " + plural(messages, "entry", "entries") + lines +
                (repair.marksKept > 0 ? "; the door's removal mark kept on " +
                                            plural(repair.marksKept, "message", "messages")
                                      : std::string()) +
                (indexKept ? "; the old index kept in " + backupNameOf(kMessageIndexName)
                           : std::string()));
}

void mendMessageFiles(Step& step) {
  if (!fileExists(kMessageStoreName)) {
    return;  // an index without its store: only the operator knows where the store went
  }
  const MessageStamps read = currentMessageStamps();
  const RecordFile storeFile(NameOnDisk{resolveName(kMessageStoreName)}, MessageRecord::kLength,
                             OpenMode::kReadToCopy);
  constexpr auto kRecord = static_cast<std::int64_t>(MessageRecord::kLength);
  if (storeFile.length() >= (MessageFile::kMostRecords + 1) * kRecord) {
    return;  // more records than the door numbers: which to keep is the operator's choice
  }
  const std::string store = storeFile.readAllAtMost((MessageFile::kMostRecords + 1) * kRecord - 1,
                                                    "32767 message records and a piece of one");
  const FoundMessageIndex index = readFoundIndex();
  const MessageStoreRepair repair = planMessageStoreRepair(store, index);

  std::string kept = takenOutName(kMessageStoreName, step.moment);
  if (step.write && !repair.takenOut.empty()) {
    kept = keepTakenOut(kMessageStoreName, repair.takenOut, step.moment);
  }
  // What AMBACKUP got: said only for what it did keep (none when backups are turned off); a dry
  // run tells what it would keep.
  const bool keeps = backupGenerations() > 0;
  MessageFilesKept backups{.store = !step.write && keeps && repair.storeChanges,
                           .index = !step.write && keeps && repair.indexChanges && index.present};
  if (step.write && (repair.storeChanges || repair.indexChanges)) {
    replaceMendedFiles(repair, read, backups);
  }
  if (!repair.takenOut.empty()) {
    tellStoreMended(step, repair, kept, backups.store);
  }
  tellMessagesChanged(step, repair);
  if (repair.indexChanges) {
    tellIndexMended(step, repair, index, backups.index);
  }
}

// The index files written again from AMAST.DAT as the menu's index rebuild writes them, the old
// ones kept in AMBACKUP first.
void rebuildIndexes(Step& step) {
  std::vector<std::string> kept;
  for (const std::string& name : listDirectory(".")) {
    if (isIndexFileName(name) && !isIndexWorkFileName(name) &&
        (step.write ? keepBackup(name, BackupKind::kLink) : backupGenerations() > 0)) {
      kept.push_back(backupNameOf(name));
    }
  }
  if (step.write) {
    recordPendingWork(PendingWork::kIndexRebuild);
    finishIndexRebuild({});
  }
  std::string where;
  for (std::size_t i = 0; i < kept.size() && i < 5; ++i) {
    where += (i == 0 ? "" : ", ") + kept[i];
  }
  if (kept.size() > 5) {
    where += " and " + std::to_string(kept.size() - 5) + " more";
  }
  step.done("AMINDEX",
            "the index files (AMINDEX, AMINDEX.A to AMINDEX.Z) written again from "
            "AMAST.DAT" +
                (kept.empty() ? std::string() : "; the old ones kept in AMBACKUP (" + where + ")"));
}

void giveAccess(Step& step, const Report& report) {
  const DoorAccess access = doorAccess();
  for (const Finding& finding : report.findings) {
    if (finding.code != kDoorAccess || !finding.repairable()) {
      continue;  // another user's file: the report says to run the repair as root
    }
    if (step.write) {
      Descriptor file(openDescriptorAsWriter(finding.file, O_RDONLY), finding.file);
      giveDoorAccess(file.get(), finding.file, access);
      file.close();
    }
    step.done(finding.file, "given the owner, group and permissions of " + access.from + " (" +
                                userName(access.owner) + ":" + groupName(access.group) + ")");
  }
}

// Why the repair could not begin: each file the check could not read, whose it is, and what
// makes it readable to the user this run works as. A root run gives what a root run left as
// root's to the folder's owner; anything else of another user's takes root's chown and chmod.
std::string unreadableNote(const Report& report) {
  std::string note = "nothing was repaired: ";
  bool first = true;
  for (const Finding& finding : report.findings) {
    if (finding.code != kUnreadable) {
      continue;
    }
    note += std::string(first ? "" : "; ") + finding.file + " could not be read";
    first = false;
    const std::optional<struct stat> found = statusOfName(finding.file);
    if (!found || !S_ISREG(found->st_mode)) {
      continue;
    }
    const struct stat& status = *found;
    // The access the door's files get: AMAST.DAT's, or the folder's where a root run left
    // AMAST.DAT as root's.
    DoorAccess access = doorAccess();
    if (access.owner == 0) {
      if (const std::optional<struct stat> folder = statusOfName("."); folder) {
        access.owner = folder->st_uid;
        access.group = access.group == 0 ? folder->st_gid : access.group;
      }
    }
    char modes[2][8];
    std::snprintf(modes[0], sizeof modes[0], "%04o", static_cast<unsigned>(status.st_mode & 07777));
    std::snprintf(modes[1], sizeof modes[1], "%04o", static_cast<unsigned>(access.fileMode));
    const uid_t running = ::geteuid();
    const std::string commands = "chown " + userName(access.owner) + ":" + groupName(access.group) +
                                 " " + finding.file + " && chmod " + modes[1] + " " + finding.file;
    note += " by user " + userName(running) + ": it belongs to " + userName(status.st_uid) + ":" +
            groupName(status.st_gid) + " with permissions " + modes[0];
    if (running != 0 && status.st_uid == 0) {
      note +=
          "; run \"amcheck --repair\" as root, which gives the door's files a root run left "
          "as root's to the folder's owner, or run as root: " +
          commands;
    } else if (running != 0 && status.st_uid != running) {
      note += "; run as root: " + commands;
    } else {
      note += "; run: chmod " + std::string(modes[1]) + " " + finding.file;
    }
  }
  return first ? note + "a file could not be read" : note;
}

// The folder holds what no step may write through: a door file that is a link, a folder or a
// special file, one with other names than its backups, a door name several files answer to, an
// AMBACKUP that is not a folder.
bool writesAreUnsafe(const Report& report) {
  return found(report, {kNotARegularFile, kDoorFileLinks, kAmbiguousName, kBackupFolderNotAFolder});
}

// Finishes or discards what an interrupted run left, as amaint's next run would; why not, when
// the recovery stops.
std::optional<std::string> finishInterruptedWork(Step& step) {
  try {
    const Recovered recovered = recoverInterruptedWork("amcheck");
    if (!recovered.line.empty()) {
      step.done(kPendingWorkName, recovered.line);
    }
  } catch (const RunEnded& stop) {
    return std::string(stop.what());
  }
  return std::nullopt;
}

// The steps the findings of `now` call for, in their order.
void mendWhatIsFound(Step& step, const Report& now) {
  if (found(now, {kUserFilePiece})) {
    cutUserFile(step);
  }
  if (found(now, {kStorePiece, kStoreDamaged, kMessageIndexUnreadable, kMessageIndexMissing,
                  kMessageIndexMismatch, kRecordsNotIndexed})) {
    mendMessageFiles(step);
  }
  // Index files are written from AMAST.DAT: not while it is missing or not yet converted.
  if (found(now, {kIndexFileTooLarge, kIndexFilePiece, kIndexFileExtra, kIndexEntryWrong,
                  kIndexFileMissing, kUserNotIndexed}) &&
      !found(now, {kUserFileMissing, kUserFileOldLayout})) {
    rebuildIndexes(step);
  }
  if (found(now, {kDoorAccess})) {
    giveAccess(step, now);
  }
}

}  // namespace

RepairOutcome repairDoorDirectory(const CheckOptions& options, bool dryRun,
                                  std::vector<RepairAction> handedOver) {
  CheckOptions ours = options;
  std::optional<RunLock> lock;
  if (!dryRun) {
    lock.emplace(RunLock::takeOrRefuse());
    ours.holdsRunLock = true;
  }
  std::vector<RepairAction> repairs = std::move(handedOver);
  Step step{.write = !dryRun, .moment = momentNow(), .repairs = repairs};
  const auto finish = [&](Report report, std::vector<std::string> notes = {}) {
    report.repairRun = true;
    report.dryRun = dryRun;
    report.repairs = repairs;
    report.notes.insert(report.notes.end(), notes.begin(), notes.end());
    const int status = statusOfFindings(report);
    return RepairOutcome{.report = std::move(report), .status = status, .failure = {}};
  };

  Report before = checkDoorDirectory(ours);
  if (before.unreadable) {
    std::string note = unreadableNote(before);
    return finish(std::move(before), {std::move(note)});
  }
  if (writesAreUnsafe(before)) {
    return finish(std::move(before),
                  {"nothing was repaired: a door name stands for something other than a plain "
                   "file, or several files answer to it (see above); move what does not belong "
                   "out of the folder and run the repair again"});
  }
  try {
    const bool leftovers = found(before, {kPendingWork, kWorkFileLeft, kRecoveryStops});
    if (leftovers) {
      if (dryRun) {
        step.done(kPendingWorkName,
                  "what an interrupted run left finished or discarded, as amaint's next run "
                  "would (see the findings); what else needs mending is decided after that");
        return finish(std::move(before));
      }
      if (const std::optional<std::string> stopped = finishInterruptedWork(step)) {
        return finish(checkDoorDirectory(ours), {"nothing was repaired: " + *stopped});
      }
    }

    // Checked again only when the recovery may have changed what the first check found.
    const Report now = dryRun || !leftovers ? before : checkDoorDirectory(ours);
    if (now.unreadable || writesAreUnsafe(now)) {
      return finish(now, {"nothing more was repaired: see the findings"});
    }
    mendWhatIsFound(step, now);
  } catch (const std::exception& failure) {
    // The steps taken before stay, each whole: the report says what they did and how the folder
    // stands now.
    RepairOutcome outcome = finish(dryRun ? std::move(before) : checkDoorDirectory(ours),
                                   {std::string("the repair stopped: ") + failure.what()});
    outcome.status = exitStatusFor(failure);
    outcome.failure = failure.what();
    return outcome;
  }
  return finish(dryRun ? std::move(before) : checkDoorDirectory(ours));
}

}  // namespace amorada::integrity
