// What a root run gives the folder's owner before it changes user: the door's files and their
// work files, and the backups in AMBACKUP, that an earlier run as root left as root's.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "amcheck/repair.h"
#include "door/backups.h"
#include "door/door_files.h"
#include "door/index_files.h"
#include "door/pending_work.h"
#include "door/user_master_file.h"
#include "shared/descriptor.h"
#include "shared/door_names.h"
#include "shared/file_error.h"

namespace amorada::integrity {
namespace {

// The names a root run may have left as root's in the door's folder: the door's files and the
// work files beside them.
bool isRootRunFileName(const std::string& name) {
  const std::string upper = upperCased(name);
  return isDoorFileName(name) || isIndexWorkFileName(name) || upper == "AMAST.NEW" ||
         upper == "AMSG.NEW" || upper == "AMSG.INX.NEW";
}

// Gives `name` in `folder` to the door's owner when root owns it; nullopt when it is not root's
// or not what a root run of ours makes (a link, a file with other names, a special file): those
// stay as they are, and the check reports them.
std::optional<RepairAction> handOver(int folder, const std::string& name, const std::string& shown,
                                     const DoorAccess& access, AccessKind kind, bool write) {
  const bool isFolder = kind == AccessKind::kBackupFolder;
  const int fd = ::openat(
      folder, name.c_str(),
      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (isFolder ? O_DIRECTORY : 0));
  if (fd < 0) {
    return std::nullopt;
  }
  Descriptor file(fd, shown);
  struct stat status {};
  if (::fstat(fd, &status) != 0 || status.st_uid != 0 ||
      (isFolder ? !S_ISDIR(status.st_mode) : !S_ISREG(status.st_mode) || status.st_nlink != 1)) {
    return std::nullopt;
  }
  const mode_t mode = isFolder                          ? access.folderMode
                      : kind == AccessKind::kBackupCopy ? access.backupMode
                                                        : access.fileMode;
  if (write) {
    if (::fchown(fd, access.owner, access.group) != 0) {
      throw FileError("give to " + userName(access.owner), shown, errno);
    }
    if (::fchmod(fd, mode) != 0) {
      throw FileError("give permissions to", shown, errno);
    }
  }
  char octal[8];
  std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
  return RepairAction{shown, "left as root's by a root run: given to the door's user " +
                                 userName(access.owner) + ", group " + groupName(access.group) +
                                 ", permissions " + octal + " (as " + access.from + ")"};
}

}  // namespace

std::vector<RepairAction> handOverRootFiles(uid_t owner, bool write) {
  DoorAccess access = doorAccess();
  access.owner = owner;
  // An AMAST.DAT of root's group (a root run's) would give every file made after it a group
  // the door's user cannot give: the folder's group instead.
  struct stat folder {};
  if (access.group == 0 && ::stat(".", &folder) == 0) {
    access.group = folder.st_gid;
  }
  std::vector<RepairAction> given;
  const auto add = [&](std::optional<RepairAction> action) {
    if (action) {
      given.push_back(std::move(*action));
    }
  };
  for (const std::string& name : listDirectory(".")) {
    if (isRootRunFileName(name)) {
      add(handOver(AT_FDCWD, name, name, access, AccessKind::kDoorFile, write));
    }
  }
  add(handOver(AT_FDCWD, kBackupFolderName, kBackupFolderName, access, AccessKind::kBackupFolder,
               write));
  const int backups =
      ::open(kBackupFolderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (backups < 0) {
    return given;
  }
  Descriptor backupFolder(backups, kBackupFolderName);
  // A second descriptor for the listing, which readdir owns; the names are opened through the
  // first.
  DIR* listing = ::fdopendir(::dup(backups));
  if (listing == nullptr) {
    return given;
  }
  std::vector<std::string> kept;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      kept.push_back(name);
    }
  }
  ::closedir(listing);
  std::sort(kept.begin(), kept.end());
  for (const std::string& name : kept) {
    add(handOver(backups, name, std::string(kBackupFolderName) + "/" + name, access,
                 AccessKind::kBackupCopy, write));
  }
  return given;
}

}  // namespace amorada::integrity
