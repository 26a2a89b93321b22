#include "door/taken_out.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

#include "shared/ascii_case.h"
#include "shared/descriptor.h"
#include "shared/door_file_trust.h"  // kBackupFolderName
#include "shared/folder.h"

namespace amorada {

namespace {

// The name in AMBACKUP of what is taken out of `name` at `moment`, before any number after it.
std::string takenOutStem(const std::string& name, std::string_view moment) {
  return upperCased(name) + ".TAKEN-OUT-" + std::string(moment);
}

// The name in AMBACKUP of a piece taken out of `name` earlier that holds exactly `bytes`; empty
// when there is none.
std::string takenOutHolding(const Folder& folder, const std::string& name, std::string_view bytes) {
  const std::string prefix = upperCased(name) + ".TAKEN-OUT-";
  std::vector<std::string> candidates;
  for (const std::string& entryName : folder.names()) {
    struct stat status {};
    if (entryName.starts_with(prefix) && folder.holds(entryName, &status) &&
        S_ISREG(status.st_mode) && static_cast<std::size_t>(status.st_size) == bytes.size()) {
      candidates.push_back(entryName);
    }
  }
  std::sort(candidates.begin(), candidates.end());
  for (const std::string& candidate : candidates) {
    int error = 0;
    std::optional<Descriptor> file = folder.tryOpenToRead(candidate, error);
    if (!file) {
      continue;  // not ours to read: these bytes are then kept anew
    }
    const std::optional<struct stat> opened = peekStatus(file->get());
    if (!opened || !S_ISREG(opened->st_mode)) {
      continue;  // put there in its place meanwhile: no piece of ours
    }
    std::string held(bytes.size() + 1, '\0');
    const std::size_t got = readAllAt(file->get(), file->name(), held.data(), held.size(), 0);
    file->close();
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
  return std::string(kBackupFolderName) + "/" + takenOutStem(name, moment);
}

std::string keepTakenOut(const std::string& name, std::string_view bytes, std::string_view moment) {
  const DoorAccess access = doorAccess();
  Folder folder = Folder::openBackupFolder();
  // A repair that stopped after it kept these bytes and before the file lost them (a failure, the
  // door writing meanwhile, the power gone) is followed by one that takes out the same bytes:
  // they are kept once.
  if (const std::string earlier = takenOutHolding(folder, name, bytes); !earlier.empty()) {
    return folder.shown(earlier);
  }
  // Written whole under a work name and flushed before it takes its own: a repair cut short
  // leaves no piece under a name that looks like a whole one (the next keeping removes the work
  // file, and so does the recovery at the start of every run).
  const std::string work = takenOutWorkName(name);
  folder.remove(work);
  // Its own name: the moment of the repair, and a number after it when that is taken already
  // (the run lock keeps every other writer out meanwhile).
  const std::string stem = takenOutStem(name, moment);
  std::string kept = stem;
  for (int attempt = 2; folder.holds(kept); ++attempt) {
    kept = stem + "-" + std::to_string(attempt);
  }
  folder.writeSmallFile(
      {.work = work, .name = kept, .reportAs = folder.shown(work), .folder = FolderFlush::kNow},
      bytes, access);
  folder.close();
  return folder.shown(kept);
}

}  // namespace amorada
