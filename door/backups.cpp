#include "door/backups.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "door/backup_nights.h"
#include "shared/ascii_case.h"
#include "shared/descriptor.h"
#include "shared/door_names.h"
#include "shared/durable_files.h"
#include "shared/fault_injection.h"
#include "shared/file_error.h"
#include "shared/report_text.h"

namespace amorada {

using fault_injection::checkpoint;

namespace {

constexpr int kMostGenerations = 99;

// Makes room for a new newest generation: NAME.5 to NAME.6, ..., NAME to NAME.1, the oldest
// beyond `generations` renamed over. Each step is one rename, from the oldest down, so a run cut
// short anywhere leaves every generation whole under one name, the newest as well; it only
// leaves a gap, which the next rotation fills instead of pushing the older ones further (a
// missing NAME, the newest moved already: nothing is moved).
void rotate(int folder, const std::string& name, int generations, const std::string& where) {
  int gap = 0;
  while (gap < generations - 1 && standsIn(folder, generationName(name, gap))) {
    ++gap;
  }
  for (int older = gap; older >= 1; --older) {
    const std::string from = generationName(name, older - 1);
    if (!standsIn(folder, from)) {
      continue;
    }
    checkpoint("rename", where + from);
    if (::renameat(folder, from.c_str(), folder, generationName(name, older).c_str()) != 0) {
      throw FileError("rename", where + from, errno);
    }
  }
}

// Generations beyond the number kept now (the number was lowered) go.
void removeOlderGenerations(int folder, const std::string& name, int generations,
                            const std::string& where) {
  for (int generation = std::max(generations, 1); generation <= kMostGenerations; ++generation) {
    const std::string old = generationName(name, generation);
    if (!standsIn(folder, old)) {
      continue;
    }
    checkpoint("delete", where + old);
    if (::unlinkat(folder, old.c_str(), 0) != 0 && errno != ENOENT) {
      throw FileError("delete", where + old, errno);
    }
  }
}

// Whether `name` in AMBACKUP holds the bytes of the open `source`, `size` bytes long.
bool holdsSameBytes(int folder, const std::string& name, int source, const std::string& sourceName,
                    std::int64_t size, const std::string& where) {
  struct stat kept {};
  if (!standsIn(folder, name, &kept) || !S_ISREG(kept.st_mode) || kept.st_size != size) {
    return false;
  }
  checkpoint("open", where + name);
  const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    throw FileError("open", where + name, errno);
  }
  Descriptor backup(fd, where + name);
  std::vector<std::uint8_t> ours(1 << 16);
  std::vector<std::uint8_t> theirs(1 << 16);
  for (std::int64_t offset = 0;;) {
    const std::size_t got = readAtMost(source, sourceName, ours.data(), ours.size(), offset);
    if (got == 0) {
      break;
    }
    if (readAtMost(backup.get(), where + name, theirs.data(), theirs.size(), offset) != got ||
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
bool isNightsCopy(int folder, const std::string& target, const std::function<std::string()>& night,
                  const std::string& where) {
  const std::string record = target + kNightsCopySuffix;
  struct stat newest {};
  if (!standsIn(folder, record) || !standsIn(folder, target, &newest) || !S_ISREG(newest.st_mode)) {
    return false;
  }
  checkpoint("open", where + record);
  const int fd = ::openat(folder, record.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) {
    return false;  // left by a run of another user: a new generation costs less than a stop
  }
  if (fd < 0) {
    throw FileError("open", where + record, errno);
  }
  Descriptor file(fd, where + record);
  struct stat status {};
  checkpoint("stat", where + record);
  if (::fstat(file.get(), &status) != 0) {
    throw FileError("stat", where + record, errno);
  }
  if (!S_ISREG(status.st_mode) || status.st_size > static_cast<off_t>(kMostNightsCopyBytes)) {
    return false;
  }
  char text[kMostNightsCopyBytes];
  const std::size_t got = readAtMost(file.get(), where + record, text, sizeof text, 0);
  file.close();
  return std::string_view(text, got) == nightsCopyText(night(), newest);
}

// Removes AMBACKUP/NAME.NIGHT when it is there; the caller flushes the folder.
void forgetNightsCopy(int folder, const std::string& target, const std::string& where) {
  const std::string record = target + kNightsCopySuffix;
  if (!standsIn(folder, record)) {
    return;
  }
  checkpoint("delete", where + record);
  if (::unlinkat(folder, record.c_str(), 0) != 0 && errno != ENOENT) {
    throw FileError("delete", where + record, errno);
  }
}

// Records the copy `copy` of `target`, whole on disk under its work name, as the night's: written
// and flushed before the copy takes its name, so a record that names the newest backup is whole.
void recordNightsCopy(int folder, const std::string& target, std::string_view night,
                      const struct stat& copy, const DoorAccess& access, const std::string& where) {
  forgetNightsCopy(folder, target, where);
  const std::string record = target + kNightsCopySuffix;
  Descriptor file(createInBackupFolder(folder, record), where + record);
  WorkFileGuard unfinished(where + record);
  // Given the door's access silently: the record goes before the run ends, unless it is cut
  // short.
  giveDoorAccess(file.get(), "", access, AccessKind::kBackupCopy);
  const std::string text = nightsCopyText(night, copy);
  writeAll(file.get(), where + record, reinterpret_cast<const std::uint8_t*>(text.data()),
           text.size(), 0, false);
  syncDescriptor(file.get(), where + record);
  file.close();
  unfinished.keep();
}

// Links `source` into AMBACKUP as `work`; false where the file system makes no hard link of it
// (none at all, not across these folders, no more of this file), which a copy then stands for.
bool linkBackup(int folder, const std::string& source, const std::string& work,
                const std::string& where) {
  try {
    checkpoint("link", where + work);
  } catch (const FileError& failure) {
    if (cannotLink(failure.error())) {
      return false;
    }
    throw;
  }
  if (::linkat(AT_FDCWD, source.c_str(), folder, work.c_str(), 0) != 0) {
    if (cannotLink(errno)) {
      return false;
    }
    throw FileError("link", where + work, errno);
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

// Removes AMBACKUP/NAME.NEW that a run cut short left.
void removeLeftoverWorkFile(int folder, const std::string& work, const std::string& where) {
  checkpoint("delete", where + work);
  if (::unlinkat(folder, work.c_str(), 0) != 0 && errno != ENOENT) {
    throw FileError("delete", where + work, errno);
  }
}

// Whether the newest backup of `target` holds the file opened as `source` already, so that no
// generation is made.
bool isKeptAlready(int folder, const std::string& target, int source, const std::string& sourceName,
                   const struct stat& status, BackupKind kind,
                   const std::function<std::string()>& night, const std::string& where) {
  // Kept already (a run cut short linked or copied it, and it has not changed since): the newest
  // backup is this very file, and another generation of it would push an older one out for
  // nothing.
  struct stat kept {};
  if (standsIn(folder, target, &kept) && kept.st_ino == status.st_ino &&
      kept.st_dev == status.st_dev) {
    return true;
  }
  // Kept already by a run of this night that was cut short after it began changing the file in
  // place: the copy holds the file as it stood before the night's first change.
  if (night && isNightsCopy(folder, target, night, where)) {
    return true;
  }
  return kind == BackupKind::kCopy &&
         holdsSameBytes(folder, target, source, sourceName, status.st_size, where);
}

// The name `work` must still have led to the file opened (`status`) when it was linked.
void requireLinkToOpenedFile(int folder, const std::string& work, const struct stat& status,
                             const std::string& where) {
  struct stat named {};
  if (!standsIn(folder, work, &named) || named.st_ino != status.st_ino ||
      named.st_dev != status.st_dev) {
    (void)::unlinkat(folder, work.c_str(), 0);
    throw FileError("link", where + work, ESTALE, "the file changed while it was linked");
  }
}

// Copies the open file `source` (`status`) into AMBACKUP as `work`, flushed, with the door's
// access for a backup's copy; its status as written.
struct stat copyToWorkFile(int folder, int source, const std::string& sourceName,
                           const struct stat& status, const std::string& target,
                           const std::string& work, const DoorAccess& access,
                           const std::string& where) {
  Descriptor copy(createInBackupFolder(folder, work), where + work);
  WorkFileGuard unfinished(where + work);
  giveDoorAccess(copy.get(), where + target, access, AccessKind::kBackupCopy);
  std::vector<std::uint8_t> buffer(1 << 20);
  for (std::int64_t offset = 0;;) {
    const std::size_t got = readAtMost(source, sourceName, buffer.data(), buffer.size(), offset);
    if (got == 0) {
      break;
    }
    writeAll(copy.get(), where + work, buffer.data(), got, 0, false);
    offset += static_cast<std::int64_t>(got);
  }
  // The copy carries the time the file was last written, as a link does: amcheck lists it as
  // the backup's date.
  const timespec times[2] = {status.st_atim, status.st_mtim};
  (void)::futimens(copy.get(), times);
  syncDescriptor(copy.get(), where + work);
  struct stat copied {};
  checkpoint("stat", where + work);
  if (::fstat(copy.get(), &copied) != 0) {
    throw FileError("stat", where + work, errno);
  }
  copy.close();
  unfinished.keep();
  return copied;
}

// Gives the new backup, whole on disk as `work`, the name of the newest generation: the night
// that keeps it is recorded first, a record of another night's copy forgotten
// (`forgetOtherCopy`), the older generations moved one along.
void putGenerationInPlace(int folder, const std::string& target, const std::string& work,
                          int generations, bool forgetOtherCopy, const std::string& where) {
  // The night that keeps it is recorded before it takes its name.
  struct stat made {};
  if (!standsIn(folder, work, &made)) {
    throw FileError("stat", where + work, ENOENT);
  }
  recordKeptGeneration(folder, target, made);
  // A record of another copy would name a backup that is no longer the newest.
  if (forgetOtherCopy) {
    forgetNightsCopy(folder, target, where);
  }
  // The new backup is whole on disk under its work name before any generation moves.
  rotate(folder, target, generations, where);
  checkpoint("rename", where + work);
  if (::renameat(folder, work.c_str(), folder, target.c_str()) != 0) {
    throw FileError("rename", where + work, errno);
  }
  removeOlderGenerations(folder, target, generations, where);
  syncDescriptor(folder, kBackupFolderName);
}
// An AMBACKUP that its group or others may write (an earlier release made it 0777), or that
// others may read where the door's files keep them out, is brought to the door's folder mode
// through its descriptor `fd` before anything is kept there.
void narrowBackupFolderMode(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    throw FileError("open", kBackupFolderName, errno);
  }
  if ((status.st_mode & 0026) == 0) {
    return;
  }
  const mode_t wanted = doorAccess().folderMode;
  if ((status.st_mode & 0026 & ~wanted) == 0) {
    return;
  }
  int error = fault_injection::uncountedCheckpoint("chmod", kBackupFolderName);
  if (error == 0 && ::fchmod(fd, wanted) != 0) {
    error = errno;
  }
  if (keepsNoAccess(fd, error, true)) {
    warnAccessNotKept(error);  // every file there is as open as the folder: nothing to do
  } else if (error != 0) {
    throw FileError("give permissions to", kBackupFolderName, error);
  }
}

}  // namespace

// AMBACKUP, opened as a folder without following a link; made when missing, with the door's
// owner and group, readable where the door's files are, writable by its owner only.
int openBackupFolder() {
  checkpoint("open", kBackupFolderName);
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(kBackupFolderName, flags);
  if (fd < 0 && errno == ENOENT) {
    const DoorAccess access = doorAccess();
    checkpoint("make", kBackupFolderName);
    if (::mkdir(kBackupFolderName, 0700) != 0 && errno != EEXIST) {
      throw FileError("make", kBackupFolderName, errno);
    }
    fd = ::open(kBackupFolderName, flags);
    if (fd >= 0) {
      giveDoorAccess(fd, kBackupFolderName, access, AccessKind::kBackupFolder);
      flushDirectory();
    }
  }
  if (fd < 0) {
    const int error = errno;
    if (const std::string kind = irregularKind(kBackupFolderName);
        !kind.empty() && kind != "a directory") {
      throw FileError("open", kBackupFolderName, error == ENOTDIR ? ENOTDIR : ELOOP,
                      "is " + kind + ", not a folder; backups are never written through links");
    }
    throw FileError("open", kBackupFolderName, error);
  }
  try {
    narrowBackupFolderMode(fd);
  } catch (...) {
    ::close(fd);
    throw;
  }
  return fd;
}

int createInBackupFolder(int folder, const std::string& name) {
  const std::string shown = std::string(kBackupFolderName) + "/" + name;
  checkpoint("open", shown);
  const int fd =
      ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw FileError("open", shown, errno);
  }
  return fd;
}

bool standsIn(int folder, const std::string& name, struct stat* status) {
  struct stat found {};
  const bool there = ::fstatat(folder, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0;
  if (there && status != nullptr) {
    *status = found;
  }
  return there;
}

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
  struct stat status {};
  checkpoint("stat", source);
  if (::fstat(original.get(), &status) != 0) {
    throw FileError("stat", source, errno);
  }
  Descriptor folder(openBackupFolder(), kBackupFolderName);
  const std::string target = upperCased(splitName(source).second);
  const std::string work = target + ".NEW";
  const std::string where = std::string(kBackupFolderName) + "/";

  removeLeftoverWorkFile(folder.get(), work, where);
  if (isKeptAlready(folder.get(), target, original.get(), source, status, kind, night, where)) {
    return true;
  }
  const bool linked = kind == BackupKind::kLink && linkBackup(folder.get(), source, work, where);
  // A file system without hard links: the copy below keeps the bytes as the link would, unless
  // the newest backup holds them already.
  if (kind == BackupKind::kLink && !linked &&
      holdsSameBytes(folder.get(), target, original.get(), source, status.st_size, where)) {
    return true;
  }
  if (linked) {
    requireLinkToOpenedFile(folder.get(), work, status, where);
  } else {
    const DoorAccess access = doorAccess();
    const struct stat copied =
        copyToWorkFile(folder.get(), original.get(), source, status, target, work, access, where);
    if (night && kind == BackupKind::kCopy) {
      recordNightsCopy(folder.get(), target, night(), copied, access, where);
    }
  }
  putGenerationInPlace(folder.get(), target, work, generations, kind == BackupKind::kLink || !night,
                       where);
  folder.close();
  original.close();
  return true;
}

void closeNightsCopy(const std::string& name) {
  checkpoint("open", kBackupFolderName);
  const int fd = ::open(kBackupFolderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return;  // no folder, or none we write into: no record of ours is in it
  }
  Descriptor folder(fd, kBackupFolderName);
  const std::string where = std::string(kBackupFolderName) + "/";
  const std::string target = upperCased(name);
  if (standsIn(folder.get(), target + kNightsCopySuffix)) {
    forgetNightsCopy(folder.get(), target, where);
    syncDescriptor(folder.get(), kBackupFolderName);
  }
  folder.close();
}

bool removeBackupWorkFiles(std::initializer_list<const char*> names) {
  checkpoint("open", kBackupFolderName);
  const int fd = ::open(kBackupFolderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return false;  // no folder, or none we write into: nothing of ours is in it
  }
  Descriptor folder(fd, kBackupFolderName);
  bool any = false;
  for (const char* name : names) {
    const std::string work = std::string(name) + ".NEW";
    checkpoint("delete", std::string(kBackupFolderName) + "/" + work);
    if (::unlinkat(folder.get(), work.c_str(), 0) == 0) {
      any = true;
    } else if (errno != ENOENT) {
      const int error = errno;
      // A leftover that is not there is nothing to clean up, whatever the system said (a
      // read-only file system refuses the delete before it looks the name up).
      struct stat status {};
      if (::fstatat(folder.get(), work.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 &&
          errno == ENOENT) {
        continue;
      }
      throw FileError("delete", std::string(kBackupFolderName) + "/" + work, error);
    }
  }
  if (any) {
    syncDescriptor(folder.get(), kBackupFolderName);
  }
  folder.close();
  return any;
}

}  // namespace amorada
