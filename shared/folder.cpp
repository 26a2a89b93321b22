/*
 * Wraps one open directory descriptor and does every name lookup relative to it with the *at
 * calls, so a name always resolves inside the held folder. openBackupFolder runs openOrMakeFolder,
 * wraps the descriptor and then narrows the folder's mode. Most calls that open, make, rename,
 * link, remove or list pass a fault-injection checkpoint before the system call, while holds and
 * statusOfName only look. writeSmallFile chains create, giveDoorAccess, writeAll, syncDescriptor,
 * rename and flush, and a guard covers the unfinished work file.
 */
#include "shared/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>

#include "shared/door_file_trust.h"  // kBackupFolderName
#include "shared/door_names.h"
#include "shared/fault_injection.h"
#include "shared/file_error.h"

namespace amorada {

using fault_injection::checkpoint;

namespace {

// O_DIRECTORY and O_NOFOLLOW make the open refuse anything but a real folder under the name, and
// O_CLOEXEC keeps the descriptor out of spawned programs.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Deleter for the unique_ptr in names(): closedir also closes the duplicated descriptor that
// fdopendir took over.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// A folder that its group or others may write (an earlier release made AMBACKUP 0777), or that
// others may read where the door's files keep them out, is brought to the door's folder mode
// through its descriptor `fd` before anything is kept there.
void narrowFolderMode(int fd, const std::string& name) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    throw FileError("open", name, errno);
  }
  // 0026 is group write plus others' read and write; a folder with none of these bits needs
  // nothing.
  if ((status.st_mode & 0026) == 0) {
    return;
  }
  const mode_t wanted = doorAccess().folderMode;
  // Only the bits the wanted mode does not grant count: a 0777 folder with wanted 0750 keeps 0026
  // and is changed, while a 0755 folder with wanted 0755 leaves 0 and is not.
  if ((status.st_mode & 0026 & ~wanted) == 0) {
    return;
  }
  // An armed checkpoint's errno goes down the same path as a failed fchmod.
  int error = fault_injection::uncountedCheckpoint("chmod", name);
  if (error == 0 && ::fchmod(fd, wanted) != 0) {
    error = errno;
  }
  // A failure that keepsNoAccess accepts only warns; any other throws.
  if (keepsNoAccess(fd, error, true)) {
    warnAccessNotKept(error);  // every file there is as open as the folder: nothing to do
  } else if (error != 0) {
    throw FileError("give permissions to", name, error);
  }
}

// Opens the folder `name`, made when missing with the door's access for a folder of backups; -1
// with errno as the open left it.
int openOrMakeFolder(const std::string& name) {
  checkpoint("open", name);
  int fd = ::open(name.c_str(), kFolderFlags);
  if (fd < 0 && errno == ENOENT) {
    const DoorAccess access = doorAccess();
    checkpoint("make", name);
    // Made 0700 so only the owner can use it until giveDoorAccess runs; EEXIST from a folder made
    // meanwhile is let through, and the second open takes that folder.
    if (::mkdir(name.c_str(), 0700) != 0 && errno != EEXIST) {
      throw FileError("make", name, errno);
    }
    fd = ::open(name.c_str(), kFolderFlags);
    if (fd >= 0) {
      giveDoorAccess(fd, name, access, AccessKind::kBackupFolder);
      flushDirectory();
    }
  }
  // Still -1 when either open failed, with errno from that open.
  return fd;
}

}  // namespace

Folder Folder::openBackupFolder() {
  const std::string name = kBackupFolderName;
  const int fd = openOrMakeFolder(name);
  if (fd < 0) {
    // errno is saved first, because irregularKind runs after it and the error must be the open's.
    const int error = errno;
    if (const std::string kind = irregularKind(name); !kind.empty() && kind != "a directory") {
      throw FileError("open", name, error == ENOTDIR ? ENOTDIR : ELOOP,
                      "is " + kind + ", not a folder; backups are never written through links");
    }
    throw FileError("open", name, error);
  }
  // Wrapped before narrowFolderMode, so a throw there leaves the descriptor held by the Folder.
  Folder folder{Descriptor(fd, name)};
  narrowFolderMode(fd, name);
  return folder;
}

std::optional<Folder> Folder::tryOpen(const std::string& name, int& error) {
  checkpoint("open", name);
  const int fd = ::open(name.c_str(), kFolderFlags);
  if (fd < 0) {
    error = errno;
    return std::nullopt;
  }
  return Folder(Descriptor(fd, name));
}

std::string Folder::shown(const std::string& entry) const {
  return name() + "/" + entry;
}

std::optional<Descriptor> Folder::tryOpenToRead(const std::string& entry, int& error) const {
  const std::string file = shown(entry);
  checkpoint("open", file);
  // O_NONBLOCK keeps an open of a FIFO from waiting for a writer.
  const int fd =
      ::openat(folder_.get(), entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return std::nullopt;
  }
  return std::optional<Descriptor>(std::in_place, fd, file);
}

Descriptor Folder::openToRead(const std::string& entry) const {
  int error = 0;
  std::optional<Descriptor> file = tryOpenToRead(entry, error);
  if (!file) {
    throw FileError("open", shown(entry), error);
  }
  return std::move(*file);
}

Descriptor Folder::create(const std::string& entry) const {
  const std::string file = shown(entry);
  checkpoint("open", file);
  // O_EXCL makes the open fail with EEXIST when anything, even a link, stands under the name.
  const int fd = ::openat(folder_.get(), entry.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error = errno;
    throw FileError("open", file, error);
  }
  return Descriptor(fd, file);
}

bool Folder::holds(const std::string& entry, struct stat* status) const {
  struct stat found {};
  // Any fstatat failure, not only ENOENT, counts as absent.
  const bool there = ::fstatat(folder_.get(), entry.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0;
  if (there && status != nullptr) {
    *status = found;
  }
  return there;
}

void Folder::rename(const std::string& from, const std::string& to) const {
  checkpoint("rename", shown(from));
  if (::renameat(folder_.get(), from.c_str(), folder_.get(), to.c_str()) != 0) {
    const int error = errno;
    throw FileError("rename", shown(from), error);
  }
}

void Folder::linkFrom(const std::string& source, const std::string& entry) const {
  checkpoint("link", shown(entry));
  // The source is resolved from the current directory, and flags 0 link a symbolic link itself
  // rather than its target.
  if (::linkat(AT_FDCWD, source.c_str(), folder_.get(), entry.c_str(), 0) != 0) {
    const int error = errno;
    throw FileError("link", shown(entry), error);
  }
}

bool Folder::remove(const std::string& entry) const {
  checkpoint("delete", shown(entry));
  if (::unlinkat(folder_.get(), entry.c_str(), 0) == 0) {
    return true;
  }
  const int error = errno;
  if (error != ENOENT) {
    throw FileError("delete", shown(entry), error);
  }
  return false;
}

bool Folder::removeLeftover(const std::string& entry) const {
  checkpoint("delete", shown(entry));
  if (::unlinkat(folder_.get(), entry.c_str(), 0) == 0) {
    return true;
  }
  const int error = errno;
  struct stat status {};
  // When unlink fails for another reason, such as a read-only file system, the name is looked up:
  // if it is absent the call returns false, otherwise unlink's own error is thrown.
  if (error == ENOENT ||
      (::fstatat(folder_.get(), entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 &&
       errno == ENOENT)) {
    return false;
  }
  throw FileError("delete", shown(entry), error);
}

void Folder::removeQuietly(const std::string& entry) const noexcept {
  try {
    // A nonzero injected error skips the unlink.
    if (fault_injection::checkpointWithoutThrowing("delete", shown(entry)) == 0) {
      (void)::unlinkat(folder_.get(), entry.c_str(), 0);
    }
  } catch (...) {
    // No memory for the name shown: removed all the same.
    (void)::unlinkat(folder_.get(), entry.c_str(), 0);
  }
}

std::vector<std::string> Folder::names() const {
  checkpoint("list", name());
  // A descriptor of its own for the listing: closedir closes it, and leaves the folder's open.
  const int listed = ::dup(folder_.get());
  std::unique_ptr<DIR, DirCloser> listing(listed < 0 ? nullptr : ::fdopendir(listed));
  if (!listing) {
    const int error = errno;
    if (listed >= 0) {
      ::close(listed);
    }
    throw FileError("list", name(), error);
  }
  std::vector<std::string> found;
  for (;;) {
    // readdir returns null both at the end and on failure; only a reset errno tells them apart.
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) {
      if (const int error = errno; error != 0) {
        throw FileError("list", name(), error);
      }
      return found;
    }
    const std::string_view entryName = entry->d_name;
    if (entryName != "." && entryName != "..") {
      found.emplace_back(entryName);
    }
  }
}

void Folder::writeSmallFile(const SmallFile& file, std::string_view bytes,
                            const DoorAccess& access) const {
  // The guard is dismissed by keep() only after the rename, so any throw before that point leaves
  // it armed.
  Descriptor written = create(file.work);
  WorkFileGuard unfinished(shown(file.work));
  giveDoorAccess(written.get(), file.reportAs, access, AccessKind::kBackupCopy);
  writeAll(written.get(), shown(file.work), reinterpret_cast<const std::uint8_t*>(bytes.data()),
           bytes.size(), 0, false);
  syncDescriptor(written.get(), shown(file.work));
  // Closed before the rename, so the file is complete under its final name.
  written.close();
  if (file.name != file.work) {
    rename(file.work, file.name);
  }
  unfinished.keep();
  if (file.folder == FolderFlush::kNow) {
    flush();
  }
}

void Folder::flush() const {
  syncDescriptor(folder_.get(), name());
}

std::optional<struct stat> statusOfName(const std::string& name) {
  struct stat status {};
  // lstat describes a link itself, and any failure gives nullopt with no errno kept.
  if (::lstat(name.c_str(), &status) != 0) {
    return std::nullopt;
  }
  return status;
}

}  // namespace amorada
