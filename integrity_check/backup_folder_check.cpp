// The folder AMBACKUP, where amaint keeps the files a run replaced or changed, as they stood
// before it: what it holds, and anything in it that is not a plain file. A link is never entered.
#include "integrity_check/checks.h"

namespace amorada::integrity {

void checkBackupFolder(const DoorDirectory& door, Report& report) {
  constexpr const char* kName = "AMBACKUP";
  const DirectoryEntry* folder = door.find(kName);
  if (folder == nullptr) {
    return;  // none, or several spellings (reported with the directory)
  }
  report.backupFolderPresent = true;
  if (folder->kind != FileKind::kDirectory) {
    report.add(folder->name, std::string("is ") + kindName(folder->kind) +
                                 ", not a folder: amaint cannot keep its backups there");
    return;
  }
  const DoorDirectory backups = DoorDirectory::scan(folder->name);
  for (const DirectoryEntry& entry : backups.entries()) {
    if (entry.kind == FileKind::kRegular) {
      report.backups.push_back({entry.name, entry.size});
    } else {
      report.add(folder->name + "/" + entry.name,
                 std::string("is ") + kindName(entry.kind) +
                     ", not a regular file: a backup is a plain copy of a door file");
    }
  }
}

}  // namespace amorada::integrity
