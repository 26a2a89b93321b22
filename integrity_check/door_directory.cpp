/*
 * Lists a folder into entries sorted by name, each with its kind and size taken without following
 * a link, and looks fixed names up in that list without regard to case, preferring the exact
 * spelling. scan is the only thing that fills a DoorDirectory, and the pointers that lookups
 * return point into its entries. runLockIsHeld probes the run lock on the current directory.
 */
#include "integrity_check/door_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "shared/file_services.h"

namespace amorada::integrity {
namespace {

// Character and block devices both count as kDevice; any mode not tested here gives kOther.
EntryKind kindOf(mode_t mode) {
  if (S_ISREG(mode)) {
    return EntryKind::kRegular;
  }
  if (S_ISDIR(mode)) {
    return EntryKind::kDirectory;
  }
  if (S_ISLNK(mode)) {
    return EntryKind::kSymbolicLink;
  }
  if (S_ISFIFO(mode)) {
    return EntryKind::kFifo;
  }
  if (S_ISSOCK(mode)) {
    return EntryKind::kSocket;
  }
  if (S_ISCHR(mode) || S_ISBLK(mode)) {
    return EntryKind::kDevice;
  }
  return EntryKind::kOther;
}

}  // namespace

// kOther, and any value outside the enumerators, falls through to "not a file".
const char* kindName(EntryKind kind) {
  switch (kind) {
    case EntryKind::kRegular:
      return "a regular file";
    case EntryKind::kDirectory:
      return "a directory";
    case EntryKind::kSymbolicLink:
      return "a symbolic link";
    case EntryKind::kFifo:
      return "a FIFO";
    case EntryKind::kSocket:
      return "a socket";
    case EntryKind::kDevice:
      return "a device";
    case EntryKind::kOther:
      break;
  }
  return "not a file";
}

// O_DIRECTORY makes a non-folder fail, and O_NOFOLLOW makes a link in the last component fail, so
// either one becomes a FileError instead of being listed.
DoorDirectory DoorDirectory::scan(const std::string& path) {
  // Read only, no link followed (a folder AMBACKUP planted as a link is never entered).
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    throw FileError("scan", path, errno);
  }
  // On success the DIR owns fd; on failure fd is still this function's to close.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    throw FileError("scan", path, error);
  }
  DoorDirectory directory;
  int error = 0;
  for (;;) {
    // readdir returns nullptr both at the end and on error, and only a reset errno tells the two
    // apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    struct stat status {};
    // Stat relative to the open folder with AT_SYMLINK_NOFOLLOW, so a link is recorded as a link
    // and never as its target.
    if (::fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) {
        continue;  // gone since it was listed
      }
      // Any other failure ends the loop; the exception is thrown only after closedir, so the
      // handle is released.
      error = errno;
      break;
    }
    directory.entries_.push_back(
        {name, kindOf(status.st_mode), static_cast<std::int64_t>(status.st_size)});
  }
  ::closedir(dir);  // closes fd too
  if (error != 0) {
    throw FileError("scan", path, error);
  }
  // A byte-wise sort makes the order independent of readdir; "AMAST.DAT" comes before "amast.dat"
  // because capitals sort lower.
  std::sort(directory.entries_.begin(), directory.entries_.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  return directory;
}

// The pointers stay valid while this DoorDirectory lives unchanged.
std::vector<const DirectoryEntry*> DoorDirectory::spellings(std::string_view fixedName) const {
  std::vector<const DirectoryEntry*> found;
  for (const DirectoryEntry& entry : entries_) {
    if (equalIgnoringCase(entry.name, fixedName)) {
      found.push_back(&entry);
    }
  }
  return found;
}

// With "AMAST.DAT" and "amast.dat" present, looking up "AMAST.DAT" gives the exact one; with only
// "Amast.dat" it gives that one; with "Amast.dat" and "amast.dat" it gives nullptr.
const DirectoryEntry* DoorDirectory::find(std::string_view fixedName) const {
  const std::vector<const DirectoryEntry*> found = spellings(fixedName);
  for (const DirectoryEntry* entry : found) {
    if (entry->name == fixedName) {
      return entry;
    }
  }
  return found.size() == 1 ? found.front() : nullptr;
}

const DirectoryEntry* DoorDirectory::regularFile(std::string_view fixedName) const {
  const DirectoryEntry* entry = find(fixedName);
  return entry != nullptr && entry->kind == EntryKind::kRegular ? entry : nullptr;
}

bool runLockIsHeld() {
  // A fresh open file description is needed, since flock locks belong to open descriptions.
  const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    throw FileError("open", ".", errno);
  }
  int result;
  // A call cut short by a signal is asked again.
  do {
    result = ::flock(fd, LOCK_SH | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  // errno is saved before close can change it.
  const int error = errno;
  ::close(fd);  // lets the shared lock go, if it was granted
  // A shared lock was granted, so no one held it exclusively; closing fd has already released it.
  if (result == 0) {
    return false;
  }
  // EWOULDBLOCK means the lock is held in a way that conflicts with a shared one; any other error
  // is thrown.
  if (error == EWOULDBLOCK) {
    return true;
  }
  throw FileError("lock", "the door directory", error);
}

}  // namespace amorada::integrity
