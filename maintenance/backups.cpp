#include "maintenance/backups.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "shared/descriptor.h"
#include "shared/door_names.h"
#include "shared/durable_files.h"
#include "shared/fault_injection.h"
#include "shared/file_error.h"

namespace amorada {

using fault_injection::checkpoint;

namespace {

// Owner and group for a file or folder made beside the door's files; where the owner may not be
// given away, the group at least. A backup is never read by the door: nothing more is tried.
void giveOwnerOf(int fd, const struct stat& like) {
  if (::fchown(fd, like.st_uid, like.st_gid) != 0) {
    [[maybe_unused]] const int groupGiven = ::fchown(fd, static_cast<uid_t>(-1), like.st_gid);
  }
}

// AMBACKUP, opened as a folder without following a link; made when missing.
int openBackupFolder(const struct stat& like) {
  checkpoint("open", kBackupFolderName);
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(kBackupFolderName, flags);
  if (fd < 0 && errno == ENOENT) {
    // Readable and searchable by whoever may read the file it first keeps.
    const mode_t mode = (like.st_mode & 0777) | ((like.st_mode & 0444) >> 2);
    checkpoint("make", kBackupFolderName);
    if (::mkdir(kBackupFolderName, 0700) != 0 && errno != EEXIST) {
      throw FileError("make", kBackupFolderName, errno);
    }
    fd = ::open(kBackupFolderName, flags);
    if (fd >= 0) {
      giveOwnerOf(fd, like);
      (void)::fchmod(fd, mode);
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
  return fd;
}

}  // namespace

bool keepBackup(const std::string& name, BackupKind kind) {
  const std::string source = resolveName(name);
  int sourceFd = -1;
  try {
    sourceFd = openDescriptor(source, O_RDONLY);
  } catch (const FileError& failure) {
    if (failure.isMissingFile()) {
      return false;
    }
    throw;
  }
  Descriptor original(sourceFd, source);
  struct stat status {};
  checkpoint("stat", source);
  if (::fstat(original.get(), &status) != 0) {
    throw FileError("stat", source, errno);
  }
  Descriptor folder(openBackupFolder(status), kBackupFolderName);
  const std::string target = upperCased(splitName(source).second);
  const std::string work = target + ".NEW";
  const std::string where = std::string(kBackupFolderName) + "/";

  checkpoint("delete", where + work);
  if (::unlinkat(folder.get(), work.c_str(), 0) != 0 && errno != ENOENT) {
    throw FileError("delete", where + work, errno);
  }
  // Kept already (a run cut short linked it, and it has not changed since): rename(2) would do
  // nothing with two names of one file, and leave the second name behind.
  struct stat kept {};
  if (::fstatat(folder.get(), target.c_str(), &kept, AT_SYMLINK_NOFOLLOW) == 0 &&
      kept.st_ino == status.st_ino && kept.st_dev == status.st_dev) {
    return true;
  }
  if (kind == BackupKind::kLink) {
    checkpoint("link", where + work);
    if (::linkat(AT_FDCWD, source.c_str(), folder.get(), work.c_str(), 0) != 0) {
      throw FileError("link", where + work, errno);
    }
    // The name must still have led to the file opened above.
    struct stat linked {};
    if (::fstatat(folder.get(), work.c_str(), &linked, AT_SYMLINK_NOFOLLOW) != 0 ||
        linked.st_ino != status.st_ino || linked.st_dev != status.st_dev) {
      (void)::unlinkat(folder.get(), work.c_str(), 0);
      throw FileError("link", where + work, ESTALE, "the file changed while it was linked");
    }
  } else {
    checkpoint("open", where + work);
    const int copyFd = ::openat(folder.get(), work.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (copyFd < 0) {
      throw FileError("open", where + work, errno);
    }
    Descriptor copy(copyFd, where + work);
    WorkFileGuard unfinished(where + work);
    std::vector<std::uint8_t> buffer(1 << 20);
    std::int64_t offset = 0;
    for (;;) {
      checkpoint("read", source);
      const ssize_t got = ::pread(original.get(), buffer.data(), buffer.size(), offset);
      if (got < 0) {
        if (errno == EINTR) {
          continue;
        }
        throw FileError("read", source, errno);
      }
      if (got == 0) {
        break;
      }
      writeAll(copy.get(), where + work, buffer.data(), static_cast<std::size_t>(got), 0, false);
      offset += got;
    }
    giveOwnerOf(copy.get(), status);
    if (::fchmod(copy.get(), status.st_mode & 07777) != 0) {
      throw FileError("chmod", where + work, errno);
    }
    syncDescriptor(copy.get(), where + work);
    copy.close();
    unfinished.keep();
  }
  checkpoint("rename", where + work);
  if (::renameat(folder.get(), work.c_str(), folder.get(), target.c_str()) != 0) {
    throw FileError("rename", where + work, errno);
  }
  syncDescriptor(folder.get(), kBackupFolderName);
  folder.close();
  original.close();
  return true;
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
      throw FileError("delete", std::string(kBackupFolderName) + "/" + work, errno);
    }
  }
  if (any) {
    syncDescriptor(folder.get(), kBackupFolderName);
  }
  folder.close();
  return any;
}

}  // namespace amorada
