/*
 * Puts back the backup generations a RestorePlan chooses, and reads back what an interrupted
 * restore left. restoreNight copies each chosen generation out of AMBACKUP into its work file
 * beside the file it replaces and flushes the directory. It then keeps the current files as
 * backups and records the pending work, with each work file's digest, before finishRestore carries
 * out the finishing steps. restoredWorkFiles and restoreWorkDigest give a recovery the recorded
 * digests and the ones on disk to compare.
 */
#include "door/restore.h"

#include <cerrno>
#include <memory>
#include <optional>

#include "door/backups.h"
#include "door/index_rebuild.h"
#include "door/message_store.h"
#include "door/pending_work.h"
#include "door/recovery_plan.h"
#include "door/user_master_file.h"
#include "shared/descriptor.h"
#include "shared/door_names.h"
#include "shared/durable_files.h"
#include "shared/file_error.h"
#include "shared/folder.h"
#include "shared/format_error.h"
#include "shared/record_file.h"

namespace amorada {

namespace {

// No file the door reads is larger: AMAST.DAT's records and a piece, AMSG.DAT's records and a
// piece, AMSG.INX's lines.
std::int64_t mostBytesOf(std::string_view file) {
  if (file == UserMasterFile::kName) {
    return (UserMasterFile::kMostRecords + 1) * UserRecord::kLength;
  }
  if (file == kMessageStoreName) {
    return (MessageFile::kMostRecords + 1) * MessageRecord::kLength;
  }
  // Any other name, the index file included, gets the index limit.
  return kMostIndexBytes;
}

const WorkFile* workFileFor(std::string_view name, bool byTarget) {
  for (const WorkFile& file : kWorkFiles) {
    // byTarget matches the file a work file replaces (AMSG.DAT); otherwise it matches the work
    // file's own name (AMSG.NEW).
    if ((byTarget ? file.target : file.name) == name) {
      return &file;
    }
  }
  return nullptr;
}

// The bytes of the generation `kept` in the opened AMBACKUP, whole; nothing followed.
std::string generationBytes(const Folder& folder, const PutBack& kept) {
  Descriptor file = folder.openToRead(generationName(kept.file, kept.generation));
  const std::int64_t most = mostBytesOf(kept.file);
  // Reading one byte past the limit tells a file exactly at the limit from a larger one: with most
  // 1000, a read of 1001 bytes is refused.
  std::string bytes(static_cast<std::size_t>(most) + 1, '\0');
  const std::size_t got = readAllAt(file.get(), file.name(), bytes.data(), bytes.size(), 0);
  file.close();
  if (got > static_cast<std::size_t>(most)) {
    throw FormatError(file.name(), "is larger than " + kept.file + " can be; it is not put back");
  }
  bytes.resize(got);
  return bytes;
}

// Writes `bytes` as the work file `name`, flushed, with the door's access, its name on disk;
// the guard removes it unless the record comes to name it.
std::unique_ptr<WorkFileGuard> writeWorkFile(const WorkFile& work, std::string_view bytes) {
  RecordFile file(work.name, 1, OpenMode::kCreateFresh);
  auto guard = std::make_unique<WorkFileGuard>(file.name());
  file.writeAt(0, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  // An existing target gives its resolved name on disk; a missing one gives the target name as it
  // stands.
  prepareReplacement(
      file,
      NameOnDisk{fileExists(work.target) ? resolveName(work.target) : std::string(work.target)},
      FolderFlush::kByCaller);
  return guard;
}

// Adds to `generations` each generation of `file` that stands in the opened AMBACKUP as a
// regular file, with the night that kept it.
void addGenerationsStanding(const Folder& folder, const std::vector<NightLine>& lines,
                            std::string_view file, std::vector<GenerationKept>& generations) {
  for (const StandingGeneration& kept : standingGenerations(folder, std::string(file))) {
    generations.push_back({std::string(file), kept.generation, nightOf(lines, file, kept.status)});
  }
}

}  // namespace

std::vector<GenerationKept> keptGenerations() {
  int error = 0;
  std::optional<Folder> folder = Folder::tryOpen(kBackupFolderName, error);
  if (!folder) {
    // A missing AMBACKUP means nothing is kept, not a failure; any other open error is thrown.
    if (error == ENOENT) {
      return {};
    }
    throw FileError("open", kBackupFolderName, error);
  }
  const std::vector<NightLine> lines = readBackupNights(*folder);
  std::vector<GenerationKept> generations;
  for (const std::string_view file : kRestoredFiles) {
    addGenerationsStanding(*folder, lines, file, generations);
  }
  folder->close();
  return generations;
}

std::vector<RestoredWorkFile> restoredWorkFiles(std::string_view details) {
  std::vector<RestoredWorkFile> files;
  for (const std::string_view line : detailLines(details)) {
    const std::size_t space = line.find(' ');
    // A line without a space names no work file and is skipped.
    if (space != std::string_view::npos) {
      files.push_back({std::string(line.substr(0, space)), std::string(line.substr(space + 1))});
    }
  }
  return files;
}

std::string restoreWorkDigest(const char* name) {
  const WorkFile* work = workFileFor(name, false);
  // An unknown work name and a missing file both give "".
  if (work == nullptr || !fileExists(name)) {
    return "";
  }
  RecordFile file(name, 1, OpenMode::kReadOnly);
  std::string bytes;
  try {
    // The limit is that of the file the work file replaces, so a work file of AMAST.DAT may hold
    // no more than AMAST.DAT can.
    bytes = file.readAllAtMost(mostBytesOf(work->target), "bytes the file can hold");
  } catch (const FormatError&) {
    return "too large";
  }
  file.close();
  return contentDigest(bytes);
}

void restoreNight(const RestorePlan& plan) {
  std::vector<std::unique_ptr<WorkFileGuard>> guards;
  std::string details;
  bool userFile = false;
  {
    Folder folder = Folder::openBackupFolder();
    for (const PutBack& kept : plan.putBack) {
      const WorkFile* work = workFileFor(kept.file, true);
      const std::string bytes = generationBytes(folder, kept);
      guards.push_back(writeWorkFile(*work, bytes));
      // Each detail line is "WORK-FILE DIGEST" CR LF, the form restoredWorkFiles splits again.
      details += std::string(work->name) + " " + contentDigest(bytes) + "\r\n";
      userFile = userFile || kept.file == UserMasterFile::kName;
    }
    folder.close();
  }
  // All work files are written and flushed before anything is backed up or recorded, so a record
  // never names a work file that is not yet durable.
  flushDirectory();
  // No change of the door's lands in AMAST.DAT between its backup and its replacement.
  std::optional<UserMasterFile> users;
  // The lock is taken only when AMAST.DAT is put back and already exists; it is held through
  // finishRestore and released after it.
  if (userFile && fileExists(UserMasterFile::kName)) {
    users.emplace();
    users->open();
    users->lockFile();
  }
  for (const PutBack& kept : plan.putBack) {
    keepBackup(kept.file, BackupKind::kLink);
  }
  std::vector<WorkFileGuard*> named;
  named.reserve(guards.size());
  for (const auto& guard : guards) {
    named.push_back(guard.get());
  }
  // The record gets plain pointers; the guards in `guards` still own the work files until this
  // function returns.
  recordPendingWork(PendingWork::kRestore, named, details);
  finishRestore(details, users.has_value());
  if (users) {
    users->unlockFile();
    users->close();
  }
}

void finishRestore(std::string_view details, bool userFileLocked) {
  const PendingRecord record{PendingWork::kRestore, std::string(details)};
  // The steps come from the record together with what is observed on disk now, so a rerun after an
  // interruption starts where the earlier run stopped.
  carryOutSteps(finishingSteps(record, observeForFinishing(record)),
                {.userFileLocked = userFileLocked});
}

}  // namespace amorada
