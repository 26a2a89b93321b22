#include "shared/descriptor.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "shared/ascii_case.h"
#include "shared/door_file_trust.h"
#include "shared/door_names.h"
#include "shared/fault_injection.h"
#include "shared/file_error.h"

namespace amorada {

using fault_injection::checkpoint;

namespace {

std::vector<std::string> warnings;

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

int openOnce(const std::string& name, int flags) {
  int fd;
  do {
    // O_NONBLOCK changes nothing for a regular file, so it stays set. A new file is made for
    // its owner only; giveDoorAccess then gives it what the door needs, whatever the umask.
    fd = ::open(name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A work file (NAME.NEW), the record of pending work (NAME.PND) or of a run at work (NAME.RUN):
// the door never reads them, and what could not be given to one is said of the file it becomes,
// or of none.
bool isWorkFile(const std::string& name) {
  const std::string base = upperCased(splitName(name).second);
  return base.ends_with(".NEW") || base.ends_with(".PND") || base.ends_with(".RUN");
}

}  // namespace

DoorAccess doorAccess() {
  struct stat status {};
  DoorAccess access;
  std::string userFile;
  try {
    userFile = resolveName("AMAST.DAT");
  } catch (const FileError& failure) {
    if (failure.kind() != FileErrorKind::kExists) {
      throw;
    }
    userFile.clear();  // several spellings: the folder decides
  }
  if (!userFile.empty() &&
      ::fstatat(AT_FDCWD, userFile.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(status.st_mode)) {
    access.from = userFile;
  } else if (::stat(".", &status) == 0) {
    access.from = "the door's folder";
  } else {
    // Nothing to go by: the running user's, for the owner only.
    access.owner = ::geteuid();
    access.group = ::getegid();
    access.from = "this program";
    return access;
  }
  access.owner = status.st_uid;
  access.group = status.st_gid;
  access.fileMode = (status.st_mode & 0666) | 0600;
  access.backupMode = access.fileMode & 0644;
  const mode_t readable = access.fileMode & 0044;
  access.folderMode = 0700 | readable | (readable >> 2);
  return access;
}

namespace {

// fchown and fchmod through their checkpoints (not counted: a run carries on without them).
int changeOwner(int fd, uid_t owner, gid_t group, const std::string& name) {
  if (const int error = fault_injection::uncountedCheckpoint("chown", name); error != 0) {
    return error;
  }
  return ::fchown(fd, owner, group) == 0 ? 0 : errno;
}

int changeMode(int fd, mode_t mode, const std::string& name) {
  if (const int error = fault_injection::uncountedCheckpoint("chmod", name); error != 0) {
    return error;
  }
  return ::fchmod(fd, mode) == 0 ? 0 : errno;
}

}  // namespace

bool keepsNoAccess(int fd, int error, bool changingMode) {
  // A file system without them says so (a FUSE one: ENOSYS); root may give any file away and
  // any mode, and a user a mode to a file of their own, where the file system keeps them at all.
  if (error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP) {
    return true;
  }
  if (error != EPERM) {
    return false;
  }
  struct stat status {};
  return ::geteuid() == 0 ||
         (changingMode && ::fstat(fd, &status) == 0 && status.st_uid == ::geteuid());
}

void warnAccessNotKept(int error) {
  addFileWarning(
      "the door's folder is on a file system that keeps no owners or permissions (setting them: " +
      std::string(std::strerror(error)) +
      "): every file there has those its mount options give (uid=, gid=, umask=), the files this "
      "run wrote too; the door's user needs them to read and write the door's files");
}

void giveDoorAccess(int fd, const std::string& reportAs, const DoorAccess& access,
                    AccessKind kind) {
  const mode_t wanted = kind == AccessKind::kBackupFolder ? access.folderMode
                        : kind == AccessKind::kBackupCopy ? access.backupMode
                                                          : access.fileMode;
  const std::string& checked = reportAs.empty() ? std::string("a work file") : reportAs;
  std::string failed;
  int error = changeOwner(fd, access.owner, access.group, checked);
  if (error != 0) {
    if (keepsNoAccess(fd, error, false)) {
      warnAccessNotKept(error);
      return;
    }
    // Not root: the owner stays ours; the door's group is enough when it may read and write.
    error = changeOwner(fd, static_cast<uid_t>(-1), access.group, checked);
    if (error != 0) {
      failed = "owner and group";
    } else if (kind == AccessKind::kDoorFile && (wanted & 0060) != 0060 &&
               (wanted & 0006) != 0006) {
      failed = "owner";
    }
  }
  if (const int modeError = changeMode(fd, wanted, checked); modeError != 0) {
    if (keepsNoAccess(fd, modeError, true)) {
      // The file system refuses both alike: one line for the run says so.
      warnAccessNotKept(modeError);
      return;
    }
    error = modeError;
    failed += failed.empty() ? "permissions" : " and permissions";
  }
  if (failed.empty() || reportAs.empty()) {
    return;
  }
  const std::string& name = reportAs;
  const std::string who = userName(access.owner) + ":" + groupName(access.group);
  addFileWarning(name + " should belong to user " + userName(access.owner) + " and group " +
                 groupName(access.group) + " with permissions " + octal(wanted) + " (as " +
                 access.from + "), but its " + failed + " could not be set (" +
                 std::strerror(error) + "); " +
                 (kind == AccessKind::kDoorFile ? "the door may not be able to use it until"
                                                : "to give them") +
                 ": chown " + who + " " + name + " && chmod " + octal(wanted) + " " + name);
}

std::vector<std::string> takeFileWarnings() {
  return std::exchange(warnings, {});
}

void addFileWarning(std::string line) {
  if (std::find(warnings.begin(), warnings.end(), line) == warnings.end()) {
    warnings.push_back(std::move(line));
  }
}

namespace {

// Opens `name` with `flags`. With O_CREAT but not O_EXCL a missing file is made exclusively and
// `access` becomes the door's, which it is to get; one made by someone else meanwhile is opened
// as it stands, theirs. -1 with errno as the open left it.
int openOrMake(const std::string& name, int flags, bool exclusive,
               std::optional<DoorAccess>& access) {
  if ((flags & O_CREAT) == 0 || exclusive) {
    return openOnce(name, flags);
  }
  int fd = openOnce(name, flags & ~O_CREAT);
  if (fd < 0 && errno == ENOENT) {
    access = doorAccess();
    fd = openOnce(name, flags | O_EXCL);
    if (fd < 0 && errno == EEXIST) {
      access.reset();  // made by someone else meanwhile: theirs as it stands
      fd = openOnce(name, flags & ~O_CREAT);
    }
  }
  return fd;
}

// An open of `name` that failed with `error`. ELOOP for a link, EISDIR for a directory opened to
// write, ENXIO for a FIFO without a reader, EEXIST for anything standing where a new file is
// made: say what stands there.
[[noreturn]] void failOpen(const std::string& name, int error) {
  if (const std::string kind = irregularKind(name); !kind.empty() && error != ENOENT) {
    refuseIrregular("open", name, kind);
  }
  throw FileError("open", name, error);
}

int openFile(const std::string& name, int flags, struct stat* opened, bool asWriter) {
  // A file made here gets the door's access, taken before it is made (a failure to take it
  // leaves nothing behind); one opened as it stands keeps its own.
  std::optional<DoorAccess> access;
  const bool exclusive = (flags & O_CREAT) != 0 && (flags & O_EXCL) != 0;
  if (exclusive) {
    access = doorAccess();
  }
  checkpoint("open", name);
  const int fd = openOrMake(name, flags, exclusive, access);
  if (fd < 0) {
    failOpen(name, errno);
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    const int error = errno;
    ::close(fd);
    throw FileError("open", name, error);
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(fd);
    refuseIrregular("open", name, kindName(fileKindOf(status.st_mode)));
  }
  // A file made here is ours; one that was there is checked on this very descriptor, so no name
  // put in its place meanwhile can stand in for it.
  if (!access && (asWriter || (flags & O_ACCMODE) != O_RDONLY)) {
    try {
      requireDoorsAlone("open", name, status);
    } catch (const FileError&) {
      ::close(fd);
      throw;
    }
  }
  if (access) {
    giveDoorAccess(fd, isWorkFile(name) ? std::string() : name, *access);
    if (::fstat(fd, &status) != 0) {
      const int error = errno;
      ::close(fd);
      throw FileError("open", name, error);
    }
  }
  if (opened != nullptr) {
    *opened = status;
  }
  return fd;
}

}  // namespace

int openDescriptor(const std::string& name, int flags, struct stat* opened) {
  return openFile(name, flags, opened, false);
}

int openDescriptorAsWriter(const std::string& name, int flags, struct stat* opened) {
  return openFile(name, flags, opened, true);
}

int createFreshFile(const std::string& name, int flags, struct stat* opened) {
  checkpoint("delete", name);
  if (::unlink(name.c_str()) != 0 && errno != ENOENT) {
    if (const std::string kind = irregularKind(name); !kind.empty()) {
      refuseIrregular("open", name, kind);  // a directory: not ours to remove
    }
    throw FileError("delete", name, errno);
  }
  return openDescriptor(name, flags | O_CREAT | O_EXCL, opened);
}

void closeDescriptor(int& fd, const std::string& name) {
  if (fd < 0) {
    return;
  }
  const int result = ::close(std::exchange(fd, -1));
  const int error = errno;
  checkpoint("close", name);
  if (result != 0 && error != EINTR) {
    throw FileError("close", name, error);
  }
}

void syncDescriptor(int fd, const std::string& name) {
  checkpoint("flush", name);
  if (::fsync(fd) != 0) {
    throw FileError("flush", name, errno);
  }
}

void writeAll(int fd, const std::string& name, const std::uint8_t* data, std::size_t size,
              std::int64_t offset, bool positioned) {
  checkpoint("write", name);
  while (size > 0) {
    const ssize_t written =
        positioned ? ::pwrite(fd, data, size, static_cast<off_t>(offset)) : ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw FileError("write", name, errno);
    }
    if (written == 0) {
      throw FileError("write", name, EIO);
    }
    data += written;
    size -= static_cast<std::size_t>(written);
    offset += written;
  }
}

std::size_t readAtMost(int fd, const std::string& name, void* data, std::size_t size,
                       std::int64_t offset) {
  for (;;) {
    checkpoint("read", name);
    const ssize_t got = ::pread(fd, data, size, static_cast<off_t>(offset));
    if (got >= 0) {
      return static_cast<std::size_t>(got);
    }
    if (errno != EINTR) {
      throw FileError("read", name, errno);
    }
  }
}

std::size_t readAllAt(int fd, const std::string& name, void* data, std::size_t size,
                      std::int64_t offset) {
  auto* bytes = static_cast<std::uint8_t*>(data);
  std::size_t got = 0;
  while (got < size) {
    const std::size_t read =
        readAtMost(fd, name, bytes + got, size - got, offset + static_cast<std::int64_t>(got));
    if (read == 0) {
      break;
    }
    got += read;
  }
  return got;
}

struct stat statusOf(int fd, const std::string& name) {
  checkpoint("stat", name);
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    throw FileError("stat", name, errno);
  }
  return status;
}

std::optional<struct stat> peekStatus(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    return std::nullopt;
  }
  return status;
}

void giveTimesOf(int fd, const struct stat& from) {
  const timespec times[2] = {from.st_atim, from.st_mtim};
  (void)::futimens(fd, times);
}

Descriptor::Descriptor(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

Descriptor::Descriptor(Descriptor&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), name_(std::move(other.name_)) {}

Descriptor::~Descriptor() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

std::string userName(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

std::string groupName(gid_t gid) {
  const group* entry = ::getgrgid(gid);
  return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

}  // namespace amorada
