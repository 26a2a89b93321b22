#include "door/taken_out.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "door/backups.h"
#include "shared/ascii_case.h"
#include "shared/descriptor.h"
#include "shared/durable_files.h"
#include "shared/fault_injection.h"
#include "shared/file_error.h"

namespace amorada {

using fault_injection::checkpoint;

namespace {

// The name in AMBACKUP of a piece taken out of `name` earlier that holds exactly `bytes`; empty
// when there is none.
std::string takenOutHolding(int folder, const std::string& name, std::string_view bytes,
                            const std::string& where) {
  const std::string prefix = upperCased(name) + ".TAKEN-OUT-";
  const int listed = ::dup(folder);
  DIR* listing = listed < 0 ? nullptr : ::fdopendir(listed);
  if (listing == nullptr) {
    if (listed >= 0) {
      ::close(listed);
    }
    throw FileError("list", kBackupFolderName, errno);
  }
  std::vector<std::string> candidates;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string entryName = entry->d_name;
    struct stat status {};
    if (entryName.starts_with(prefix) && standsIn(folder, entryName, &status) &&
        S_ISREG(status.st_mode) && static_cast<std::size_t>(status.st_size) == bytes.size()) {
      candidates.push_back(entryName);
    }
  }
  ::closedir(listing);
  std::sort(candidates.begin(), candidates.end());
  for (const std::string& candidate : candidates) {
    checkpoint("open", where + candidate);
    const int fd =
        ::openat(folder, candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      continue;  // not ours to read: these bytes are then kept anew
    }
    Descriptor file(fd, where + candidate);
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
      continue;  // put there in its place meanwhile: no piece of ours
    }
    std::string held(bytes.size() + 1, '\0');
    const std::size_t got = readAllAt(fd, where + candidate, held.data(), held.size(), 0);
    file.close();
    if (std::string_view(held.data(), got) == bytes) {
      return candidate;
    }
  }
  return {};
}

}  // namespace

std::string takenOutWorkName(const std::string& name) {
  return upperCased(name) + ".TAKEN-OUT.NEW";
}

std::string takenOutName(const std::string& name, std::string_view moment) {
  return std::string(kBackupFolderName) + "/" + upperCased(name) + ".TAKEN-OUT-" +
         std::string(moment);
}

std::string keepTakenOut(const std::string& name, std::string_view bytes, std::string_view moment) {
  const DoorAccess access = doorAccess();
  Descriptor folder(openBackupFolder(), kBackupFolderName);
  const std::string where = std::string(kBackupFolderName) + "/";
  // A repair that stopped after it kept these bytes and before the file lost them (a failure, the
  // door writing meanwhile, the power gone) is followed by one that takes out the same bytes:
  // they are kept once.
  if (const std::string earlier = takenOutHolding(folder.get(), name, bytes, where);
      !earlier.empty()) {
    return where + earlier;
  }
  // Written whole under a work name and flushed before it takes its own: a repair cut short
  // leaves no piece under a name that looks like a whole one (the next keeping removes the work
  // file, and so does the recovery at the start of every run).
  const std::string work = takenOutWorkName(name);
  checkpoint("delete", where + work);
  if (::unlinkat(folder.get(), work.c_str(), 0) != 0 && errno != ENOENT) {
    throw FileError("delete", where + work, errno);
  }
  Descriptor file(createInBackupFolder(folder.get(), work), where + work);
  WorkFileGuard unfinished(where + work);
  giveDoorAccess(file.get(), where + work, access, AccessKind::kBackupCopy);
  writeAll(file.get(), where + work, reinterpret_cast<const std::uint8_t*>(bytes.data()),
           bytes.size(), 0, false);
  syncDescriptor(file.get(), where + work);
  file.close();
  // Its own name: the moment of the repair, and a number after it when that is taken already
  // (the run lock keeps every other writer out meanwhile).
  const std::string stem = takenOutName(name, moment).substr(where.size());  // in the folder
  std::string kept = stem;
  for (int attempt = 2; standsIn(folder.get(), kept); ++attempt) {
    kept = stem + "-" + std::to_string(attempt);
  }
  checkpoint("rename", where + work);
  if (::renameat(folder.get(), work.c_str(), folder.get(), kept.c_str()) != 0) {
    throw FileError("rename", where + work, errno);
  }
  unfinished.keep();
  syncDescriptor(folder.get(), kBackupFolderName);
  folder.close();
  return where + kept;
}

}  // namespace amorada
