#include "door/backups.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "door/backup_nights.h"
#include "shared/ascii_case.h"
#include "shared/descriptor.h"
#include "shared/door_names.h"
#include "shared/durable_files.h"
#include "shared/file_error.h"
#include "shared/folder.h"
#include "shared/report_text.h"

namespace amorada {

namespace {

// Makes room for a new newest generation: NAME.5 to NAME.6, ..., NAME to NAME.1, the oldest
// beyond `generations` renamed over. Each step is one rename, from the oldest down, so a run cut
// short anywhere leaves every generation whole under one name, the newest as well; it only
// leaves a gap, which the next rotation fills instead of pushing the older ones further (a
// missing NAME, the newest moved already: nothing is moved).
void rotate(const Folder& folder, const std::string& name, int generations) {
  int gap = 0;
  while (gap < generations - 1 && folder.holds(generationName(name, gap))) {
    ++gap;
  }
  for (int older = gap; older >= 1; --older) {
    const std::string from = generationName(name, older - 1);
    if (!folder.holds(from)) {
      continue;
    }
    folder.rename(from, generationName(name, older));
  }
}

// Generations beyond the number kept now (the number was lowered) go.
void removeOlderGenerations(const Folder& folder, const std::string& name, int generations) {
  for (int generation = std::max(generations, 1); generation <= kMostGenerations; ++generation) {
    const std::string old = generationName(name, generation);
    if (!folder.holds(old)) {
      continue;
    }
    folder.remove(old);
  }
}

// Whether `name` in AMBACKUP holds the bytes of the open `source`, `size` bytes long.
bool holdsSameBytes(const Folder& folder, const std::string& name, int source,
                    const std::string& sourceName, std::int64_t size) {
  struct stat kept {};
  if (!folder.holds(name, &kept) || !S_ISREG(kept.st_mode) || kept.st_size != size) {
    return false;
  }
  Descriptor backup = folder.openToRead(name);
  std::vector<std::uint8_t> ours(1 << 16);
  std::vector<std::uint8_t> theirs(1 << 16);
  for (std::int64_t offset = 0;;) {
    const std::size_t got = readAtMost(source, sourceName, ours.data(), ours.size(), offset);
    if (got == 0) {
      break;
    }
    if (readAtMost(backup.get(), backup.name(), theirs.data(), theirs.size(), offset) != got ||
        std::memcmp(ours.data(), theirs.data(), got) != 0) {
      return false;
    }
    offset += static_cast<std::int64_t>(got);
  }
  backup.close();
  return true;
}

// What AMBACKUP/NAME.NIGHT holds for the copy `copy` kept on the night `night`: the date, then
// the copy's device, inode, size and time, which a rename leaves as they are. Anything else in
// the record (a record cut short, one of another night or of another file) is no night's copy.
std::string nightsCopyText(std::string_view night, const struct stat& copy) {
  char time[48];
  std::snprintf(time, sizeof time, "%lld.%09ld", static_cast<long long>(copy.st_mtim.tv_sec),
                static_cast<long>(copy.st_mtim.tv_nsec));
  return std::string(night) + " " + std::to_string(copy.st_dev) + " " +
         std::to_string(copy.st_ino) + " " + std::to_string(copy.st_size) + " " + time + "\n";
}

constexpr std::size_t kMostNightsCopyBytes = 128;

// Whether the newest backup of `target` is the copy that a run of the night `night` recorded.
bool isNightsCopy(const Folder& folder, const std::string& target,
                  const std::function<std::string()>& night) {
  const std::string record = target + kNightsCopySuffix;
  struct stat newest {};
  if (!folder.holds(record) || !folder.holds(target, &newest) || !S_ISREG(newest.st_mode)) {
    return false;
  }
  int error = 0;
  std::optional<Descriptor> file = folder.tryOpenToRead(record, error);
  if (!file && error == EACCES) {
    return false;  // left by a run of another user: a new generation costs less than a stop
  }
  if (!file) {
    throw FileError("open", folder.shown(record), error);
  }
  const struct stat status = statusOf(file->get(), file->name());
  if (!S_ISREG(status.st_mode) || status.st_size > static_cast<off_t>(kMostNightsCopyBytes)) {
    return false;
  }
  char text[kMostNightsCopyBytes];
  const std::size_t got = readAtMost(file->get(), file->name(), text, sizeof text, 0);
  file->close();
  return std::string_view(text, got) == nightsCopyText(night(), newest);
}

// Removes AMBACKUP/NAME.NIGHT when it is there; the caller flushes the folder.
void forgetNightsCopy(const Folder& folder, const std::string& target) {
  const std::string record = target + kNightsCopySuffix;
  if (!folder.holds(record)) {
    return;
  }
  folder.remove(record);
}

// Records the copy `copy` of `target`, whole on disk under its work name, as the night's: written
// and flushed before the copy takes its name, so a record that names the newest backup is whole.
// The record is written under its own name: one cut short names no copy.
void recordNightsCopy(const Folder& folder, const std::string& target, std::string_view night,
                      const struct stat& copy, const DoorAccess& access) {
  forgetNightsCopy(folder, target);
  const std::string record = target + kNightsCopySuffix;
  // Given the door's access silently: the record goes before the run ends, unless it is cut
  // short.
  folder.writeSmallFile({.work = record, .name = record, .reportAs = ""},
                        nightsCopyText(night, copy), access);
}

// Links `source` into AMBACKUP as `work`; false where the file system makes no hard link of it
// (none at all, not across these folders, no more of this file), which a copy then stands for.
bool linkBackup(const Folder& folder, const std::string& source, const std::string& work) {
  try {
    folder.linkFrom(source, work);
  } catch (const FileError& failure) {
    if (cannotLink(failure.error())) {
      return false;
    }
    throw;
  }
  return true;
}

// Opens the file a backup keeps, held to what a file we copy out must be; -1 when it is missing.
int openFileToKeep(const std::string& source) {
  try {
    return openDescriptorAsWriter(source, O_RDONLY);
  } catch (const FileError& failure) {
    if (failure.isMissingFile()) {
      return -1;
    }
    throw;
  }
}

// Whether the newest backup of `target` holds the file opened as `source` already, so that no
// generation is made.
bool isKeptAlready(const Folder& folder, const std::string& target, int source,
                   const std::string& sourceName, const struct stat& status, BackupKind kind,
                   const std::function<std::string()>& night) {
  // Kept already (a run cut short linked or copied it, and it has not changed since): the newest
  // backup is this very file, and another generation of it would push an older one out for
  // nothing.
  struct stat kept {};
  if (folder.holds(target, &kept) && kept.st_ino == status.st_ino && kept.st_dev == status.st_dev) {
    return true;
  }
  // Kept already by a run of this night that was cut short after it began changing the file in
  // place: the copy holds the file as it stood before the night's first change.
  if (night && isNightsCopy(folder, target, night)) {
    return true;
  }
  return kind == BackupKind::kCopy &&
         holdsSameBytes(folder, target, source, sourceName, status.st_size);
}

// The name `work` must still have led to the file opened (`status`) when it was linked.
void requireLinkToOpenedFile(const Folder& folder, const std::string& work,
                             const struct stat& status) {
  struct stat named {};
  if (!folder.holds(work, &named) || named.st_ino != status.st_ino ||
      named.st_dev != status.st_dev) {
    folder.removeQuietly(work);
    throw FileError("link", folder.shown(work), ESTALE, "the file changed while it was linked");
  }
}

// Copies the open file `source` (`status`) into AMBACKUP as `work`, flushed, with the door's
// access for a backup's copy; its status as written.
struct stat copyToWorkFile(const Folder& folder, int source, const std::string& sourceName,
                           const struct stat& status, const std::string& target,
                           const std::string& work, const DoorAccess& access) {
  Descriptor copy = folder.create(work);
  WorkFileGuard unfinished(copy.name());
  giveDoorAccess(copy.get(), folder.shown(target), access, AccessKind::kBackupCopy);
  std::vector<std::uint8_t> buffer(1 << 20);
  for (std::int64_t offset = 0;;) {
    const std::size_t got = readAtMost(source, sourceName, buffer.data(), buffer.size(), offset);
    if (got == 0) {
      break;
    }
    writeAll(copy.get(), copy.name(), buffer.data(), got, 0, false);
    offset += static_cast<std::int64_t>(got);
  }
  // The copy carries the time the file was last written, as a link does: amcheck lists it as
  // the backup's date.
  giveTimesOf(copy.get(), status);
  syncDescriptor(copy.get(), copy.name());
  const struct stat copied = statusOf(copy.get(), copy.name());
  copy.close();
  unfinished.keep();
  return copied;
}

// Gives the new backup, whole on disk as `work`, the name of the newest generation: the night
// that keeps it is recorded first, a record of another night's copy forgotten
// (`forgetOtherCopy`), the older generations moved one along.
void putGenerationInPlace(const Folder& folder, const std::string& target, const std::string& work,
                          int generations, bool forgetOtherCopy) {
  // The night that keeps it is recorded before it takes its name.
  struct stat made {};
  if (!folder.holds(work, &made)) {
    throw FileError("stat", folder.shown(work), ENOENT);
  }
  recordKeptGeneration(folder, target, made);
  // A record of another copy would name a backup that is no longer the newest.
  if (forgetOtherCopy) {
    forgetNightsCopy(folder, target);
  }
  // The new backup is whole on disk under its work name before any generation moves.
  rotate(folder, target, generations);
  folder.rename(work, target);
  removeOlderGenerations(folder, target, generations);
  folder.flush();
}

}  // namespace

bool cannotLink(int error) {
  return error == EPERM || error == EXDEV || error == ENOTSUP || error == EOPNOTSUPP ||
         error == EMLINK || error == ENOSYS;
}

std::string generationName(const std::string& name, int generation) {
  return generation == 0 ? name : name + "." + std::to_string(generation);
}

int backupGenerations() {
  const char* text = std::getenv(kBackupGenerationsVariable);
  if (text == nullptr) {
    return kDefaultBackupGenerations;
  }
  const std::string_view value(text);
  int number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (value.empty() || error != std::errc() || end != value.data() + value.size() || number < 0 ||
      number > kMostGenerations) {
    addFileWarning(std::string(kBackupGenerationsVariable) + "=" + escapedForReport(value) +
                   " is not a number of backups from 0 to " + std::to_string(kMostGenerations) +
                   "; " + std::to_string(kDefaultBackupGenerations) + " are kept of each file");
    return kDefaultBackupGenerations;
  }
  return number;
}

bool keepBackup(const std::string& name, BackupKind kind) {
  return keepNightsBackup(name, kind, {});
}

bool keepNightsBackup(const std::string& name, BackupKind kind,
                      const std::function<std::string()>& night) {
  const int generations = backupGenerations();
  if (generations == 0) {
    return false;  // backups turned off: those kept before stay as they are
  }
  const std::string source = resolveName(name);
  const int sourceFd = openFileToKeep(source);
  if (sourceFd < 0) {
    return false;
  }
  Descriptor original(sourceFd, source);
  const struct stat status = statusOf(original.get(), source);
  Folder folder = Folder::openBackupFolder();
  const std::string target = upperCased(splitName(source).second);
  const std::string work = target + ".NEW";

  // Left by a run cut short.
  folder.remove(work);
  if (isKeptAlready(folder, target, original.get(), source, status, kind, night)) {
    return true;
  }
  const bool linked = kind == BackupKind::kLink && linkBackup(folder, source, work);
  // A file system without hard links: the copy below keeps the bytes as the link would, unless
  // the newest backup holds them already.
  if (kind == BackupKind::kLink && !linked &&
      holdsSameBytes(folder, target, original.get(), source, status.st_size)) {
    return true;
  }
  if (linked) {
    requireLinkToOpenedFile(folder, work, status);
  } else {
    const DoorAccess access = doorAccess();
    const struct stat copied =
        copyToWorkFile(folder, original.get(), source, status, target, work, access);
    if (night && kind == BackupKind::kCopy) {
      recordNightsCopy(folder, target, night(), copied, access);
    }
  }
  putGenerationInPlace(folder, target, work, generations, kind == BackupKind::kLink || !night);
  folder.close();
  original.close();
  return true;
}

void closeNightsCopy(const std::string& name) {
  int error = 0;
  std::optional<Folder> folder = Folder::tryOpen(kBackupFolderName, error);
  if (!folder) {
    return;  // no folder, or none we write into: no record of ours is in it
  }
  const std::string target = upperCased(name);
  if (folder->holds(target + kNightsCopySuffix)) {
    forgetNightsCopy(*folder, target);
    folder->flush();
  }
  folder->close();
}

bool removeBackupWorkFiles(std::initializer_list<const char*> names) {
  int error = 0;
  std::optional<Folder> folder = Folder::tryOpen(kBackupFolderName, error);
  if (!folder) {
    return false;  // no folder, or none we write into: nothing of ours is in it
  }
  bool any = false;
  for (const char* name : names) {
    // A leftover that is not there is nothing to clean up, whatever the system said.
    any = folder->removeLeftover(std::string(name) + ".NEW") || any;
  }
  if (any) {
    folder->flush();
  }
  folder->close();
  return any;
}

}  // namespace amorada
