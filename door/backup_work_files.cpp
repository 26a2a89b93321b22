/*
 * Opens AMBACKUP without following a link. For each file backed up through a work file, it checks
 * with fstatat, relative to that descriptor and again without following a link, whether NAME.NEW
 * is present, then closes the folder and returns the names.
 */
#include "door/backup_work_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "shared/descriptor.h"
#include "shared/door_file_trust.h"
#include "shared/fault_injection.h"

namespace amorada {

std::vector<std::string> backupWorkFilesThere() {
  fault_injection::checkpoint("open", kBackupFolderName);
  const int fd = ::open(kBackupFolderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return {};  // no folder, or none we write into: nothing of ours is in it
  }
  Descriptor folder(fd, kBackupFolderName);
  std::vector<std::string> there;
  for (const char* name : kFilesBackedUpThroughWork) {
    const std::string work = std::string(name) + ".NEW";
    struct stat status {};
    // errno is read only when fstatat failed, because the || stops on success; a permission error
    // lists the name too.
    if (::fstatat(folder.get(), work.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 ||
        errno != ENOENT) {
      there.emplace_back(name);
    }
  }
  folder.close();
  return there;
}

}  // namespace amorada
