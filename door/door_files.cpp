#include "door/door_files.h"
#include "door/run_record.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "door/backups.h"
#include "door/index_files.h"
#include "shared/door_file_trust.h"
#include "shared/door_names.h"
#include "shared/fault_injection.h"
#include "shared/file_error.h"

namespace amorada {

using fault_injection::checkpoint;

bool isDoorFileName(std::string_view name) {
  static constexpr std::array<std::string_view, 7> kNames = {
      "AMAST.DAT",  "AMSG.DAT",       "AMSG.INX",    "AMAST.INX",
      "AMAINT.ERR", kPendingWorkName, kRunRecordName};
  for (const std::string_view door : kNames) {
    if (equalIgnoringCase(name, door)) {
      return true;
    }
  }
  // The index files that the door reads: AMINDEX and AMINDEX.A to AMINDEX.Z. Other names the
  // rebuild erases (AMINDEX.BAK) are no file of the door's.
  if (name.size() == 7 || (name.size() == 9 && name[7] == '.')) {
    const char letter = name.size() == 9 ? name[8] : 'A';
    return isIndexFileName(name) &&
           ((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'));
  }
  return false;
}

namespace {

// The failure of a door name that several files answer to (`found`), none of them spelled `name`.
FileError severalSpellings(const std::string& name, const std::vector<std::string>& found) {
  std::string list;
  for (const std::string& spelling : found) {
    list += (list.empty() ? "" : ", ") + spelling;
  }
  return FileError("check", name, EEXIST,
                   "several files answer to this name (" + list + ") and none is spelled " + name +
                       ": rename the door's own to " + name +
                       " and move the others away; nothing was written");
}

// Refuses a door name that several files answer to when none of them is spelled exactly: which
// one the door takes is not known, and a run that wrote some files before it came to that name
// would leave half its work done. With the exact spelling there the run uses it and leaves the
// others alone.
void refuseAmbiguousDoorNames() {
  std::map<std::string, std::vector<std::string>> spellings;
  for (std::string& entry : listDirectory(".")) {
    if (isDoorFileName(entry)) {
      spellings[upperCased(entry)].push_back(std::move(entry));
    }
  }
  for (auto& [name, found] : spellings) {
    if (found.size() < 2 || std::find(found.begin(), found.end(), name) != found.end()) {
      continue;
    }
    std::sort(found.begin(), found.end());
    throw severalSpellings(name, found);
  }
}

// Refuses, before anything is written, a door file with other names than its backups or, for a
// run as root, another user's: each open that writes, cuts or copies one refuses it as well, but
// by then a run may have changed other files.
void refuseOthersFiles() {
  forEachEntryMatching(isDoorFileName, "check",
                       [](const std::string& entry, const struct stat& status) {
                         if (S_ISREG(status.st_mode)) {
                           requireDoorsAlone("check", entry, status);
                         }
                       });
}

}  // namespace

void refuseIrregularDoorFiles() {
  requireRegularFiles(isDoorFileName);
  requireFolderIfPresent(kBackupFolderName);
  refuseAmbiguousDoorNames();
  refuseOthersFiles();
}

RunLock takeRunLock() {
  RunLock lock = RunLock::takeOrRefuse();
  refuseIrregularDoorFiles();
  return lock;
}

RunLock takeRunLockForConversion() {
  RunLock lock = takeRunLock();
  if (fileExists(kPendingWorkName)) {
    throw TryAgainLater(std::string("amaint has a change to finish here (") + kPendingWorkName +
                        "); run amaint first, then try again");
  }
  return lock;
}

}  // namespace amorada
