/*
 * Builds one snapshot of a folder that later checks all read from. scan opens the folder without
 * following a link, records each name but "." and ".." with its kind, size and link count as taken
 * through that same descriptor, and sorts the entries by name. spellings, find and regularFile
 * then look fixed names up in that stored listing, so every check sees the folder as it stood at
 * the scan. find narrows spellings to the one chooseSpelling picks, and regularFile narrows that
 * to a regular file.
 */
#include "amcheck/door_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "shared/door_names.h"
#include "shared/file_error.h"

namespace amorada::integrity {

DoorDirectory DoorDirectory::scan(const std::string& path) {
  // Read only, no link followed (a folder AMBACKUP planted as a link is never entered).
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    throw FileError("scan", path, errno);
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    // errno is saved before close can change it, and fd is closed here because fdopendir did not
    // take it over.
    const int error = errno;
    ::close(fd);
    throw FileError("scan", path, error);
  }
  DoorDirectory directory;
  int error = 0;
  for (;;) {
    // Reset before each call: a null entry with errno still 0 ends the listing, a nonzero one is a
    // read error.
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
    // Looked up through fd, so the name is found in the folder opened and not wherever the path
    // now leads, and a link is described as a link.
    if (::fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) {
        continue;  // gone since it was listed
      }
      error = errno;
      break;
    }
    directory.entries_.push_back({name, fileKindOf(status.st_mode),
                                  static_cast<std::int64_t>(status.st_size),
                                  static_cast<std::uint64_t>(status.st_nlink)});
  }
  ::closedir(dir);  // closes fd too
  // Thrown only after closedir, so the folder is closed on every path; a partial listing is never
  // returned.
  if (error != 0) {
    throw FileError("scan", path, error);
  }
  // Sorting bytewise gives the same order on every run whatever order readdir gives; "AMSG.DAT"
  // sorts before "amsg.dat".
  std::sort(directory.entries_.begin(), directory.entries_.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  return directory;
}

std::vector<const DirectoryEntry*> DoorDirectory::spellings(std::string_view fixedName) const {
  std::vector<const DirectoryEntry*> found;
  for (const DirectoryEntry& entry : entries_) {
    if (equalIgnoringCase(entry.name, fixedName)) {
      found.push_back(&entry);
    }
  }
  return found;
}

const DirectoryEntry* DoorDirectory::find(std::string_view fixedName) const {
  const std::vector<const DirectoryEntry*> found = spellings(fixedName);
  std::vector<std::string_view> names;
  names.reserve(found.size());
  for (const DirectoryEntry* entry : found) {
    names.push_back(entry->name);
  }
  const std::optional<std::size_t> chosen = chooseSpelling(names, fixedName);
  // found and names share indices, so the index chooseSpelling returns into names picks the same
  // entry from found.
  return chosen ? found[*chosen] : nullptr;
}

const DirectoryEntry* DoorDirectory::regularFile(std::string_view fixedName) const {
  const DirectoryEntry* entry = find(fixedName);
  return entry != nullptr && entry->kind == FileKind::kRegular ? entry : nullptr;
}

}  // namespace amorada::integrity
