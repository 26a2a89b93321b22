// The folder AMBACKUP, where amaint keeps the files a run replaced or changed, as they stood
// before it: each file's generations (NAME the newest, NAME.1 the one before, ...) with the time
// each was last written, and anything in it that is not a plain file. A link is never entered.
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <tuple>

#include "amcheck/checks.h"

namespace amorada::integrity {

namespace {

// NAME.3 sorts as (NAME, 3), NAME as (NAME, 0): the generations in order, NAME.10 after NAME.9.
std::tuple<std::string, int, std::string> generationOrder(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot + 1 < name.size() && name.size() - dot <= 3 &&
      std::all_of(name.begin() + static_cast<std::ptrdiff_t>(dot) + 1, name.end(),
                  [](char c) { return c >= '0' && c <= '9'; })) {
    return {name.substr(0, dot), std::stoi(name.substr(dot + 1)), name};
  }
  return {name, 0, name};
}

std::string modifiedTime(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    return "unknown";
  }
  std::tm local{};
  char text[32];
  if (::localtime_r(&status.st_mtim.tv_sec, &local) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0) {
    return "unknown";
  }
  return text;
}

}  // namespace

void checkBackupFolder(const DoorDirectory& door, Report& report) {
  constexpr const char* kName = "AMBACKUP";
  const DirectoryEntry* folder = door.find(kName);
  if (folder == nullptr) {
    return;  // none, or several spellings (reported with the directory)
  }
  report.backupFolderPresent = true;
  if (folder->kind != FileKind::kDirectory) {
    report.add(FindingCode::kBackupFolderNotAFolder, folder->name,
               std::string("is ") + kindName(folder->kind) +
                   ", not a folder: amaint cannot keep its backups there");
    return;
  }
  const DoorDirectory backups = DoorDirectory::scan(folder->name);
  for (const DirectoryEntry& entry : backups.entries()) {
    if (entry.kind == FileKind::kRegular) {
      report.backups.push_back(
          {entry.name, entry.size, modifiedTime(folder->name + "/" + entry.name)});
    } else {
      report.add(FindingCode::kBackupEntryNotAFile, folder->name + "/" + entry.name,
                 std::string("is ") + kindName(entry.kind) +
                     ", not a regular file: a backup is a plain copy of a door file");
    }
  }
  std::sort(report.backups.begin(), report.backups.end(), [](const KeptFile& a, const KeptFile& b) {
    return generationOrder(a.name) < generationOrder(b.name);
  });
}

}  // namespace amorada::integrity
