#include "shared/door_file_trust.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "shared/ascii_case.h"
#include "shared/descriptor.h"
#include "shared/door_names.h"
#include "shared/file_error.h"

namespace amorada {
namespace {

// A name a backup of the door file `own` (its upper-case name) has in AMBACKUP: NAME, a generation
// NAME.1 to NAME.99, or NAME.NEW, made beside them before it takes its place.
bool isBackupName(std::string_view entry, const std::string& own) {
  if (!entry.starts_with(own)) {
    return false;
  }
  const std::string_view rest = entry.substr(own.size());
  if (rest.empty() || rest == ".NEW") {
    return true;
  }
  const std::string_view number = rest.substr(1);
  return rest[0] == '.' && !number.empty() && number.size() <= 2 && number[0] != '0' &&
         std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The names a file (`status`) has in the folder AMBACKUP: how many are backups of `own`, and
// the first that is none.
struct BackupFolderNames {
  nlink_t backups = 0;
  std::string stranger;
};

BackupFolderNames namesInBackupFolder(const std::string& folderName, const std::string& own,
                                      const struct stat& status) {
  BackupFolderNames names;
  // Opened without following a link: an AMBACKUP that is a link holds no backup of ours. What
  // cannot be read counts no name, and the file is refused.
  const int folder = ::open(folderName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) {
    return names;
  }
  DIR* dir = ::fdopendir(folder);
  if (dir == nullptr) {
    ::close(folder);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    struct stat found {};
    if (::fstatat(folder, entry->d_name, &found, AT_SYMLINK_NOFOLLOW) != 0 ||
        found.st_dev != status.st_dev || found.st_ino != status.st_ino) {
      continue;
    }
    if (isBackupName(entry->d_name, own)) {
      ++names.backups;
    } else if (names.stranger.empty()) {
      names.stranger = entry->d_name;
    }
  }
  ::closedir(dir);  // closes `folder` too
  return names;
}

}  // namespace

std::string extraNamesOf(const std::string& name, const struct stat& status) {
  if (status.st_nlink <= 1) {
    return "";
  }
  const auto [dirPart, base] = splitName(name);
  const std::string folderName = dirPart + kBackupFolderName;
  const std::string own = upperCased(base);
  const BackupFolderNames found = namesInBackupFolder(folderName, own, status);
  const nlink_t names = 1 + found.backups;
  const std::string& stranger = found.stranger;
  const std::string links = "has " + std::to_string(status.st_nlink) + " links (";
  if (!stranger.empty()) {
    return links + "another name for it, " + folderName + "/" + stranger + ", is no backup of " +
           own + ")";
  }
  if (names == status.st_nlink) {
    return "";
  }
  return links + "another name for it is outside " + kBackupFolderName + ")";
}

void requireDoorsAlone(const std::string& operation, const std::string& name,
                       const struct stat& status) {
  if (const std::string extra = extraNamesOf(name, status); !extra.empty()) {
    throw FileError(operation, name, EMLINK,
                    extra + "; a door file must have one; it was left as it is");
  }
  if (::geteuid() != 0) {
    return;  // the system keeps a user's run to what that user may write
  }
  // A run as root works on the files of the folder's owner only: a file of another user put
  // there is not the door's to write or give away.
  const std::string folderName = directoryOf(splitName(name).first);
  struct stat folder {};
  if (::stat(folderName.c_str(), &folder) != 0) {
    const int error = errno;
    throw FileError(operation, name, error,
                    "the owner of its folder could not be told (" +
                        std::string(std::strerror(error)) + "); it was left as it is");
  }
  if (folder.st_uid != status.st_uid) {
    throw FileError(operation, name, EPERM,
                    "belongs to user " + userName(status.st_uid) + ", not to " +
                        userName(folder.st_uid) +
                        ", the owner of the door's folder; a run as root uses no other user's "
                        "file; it was left as it is");
  }
}

}  // namespace amorada
