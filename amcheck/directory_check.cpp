// Door files that are links or special files or have other names than their backups, and names
// that several files answer to. None is ever followed or opened here.
#include <sys/stat.h>

#include <map>

#include "amcheck/checks.h"
#include "door/backups.h"
#include "door/door_files.h"
#include "door/pending_work.h"
#include "shared/door_file_trust.h"
#include "shared/door_names.h"

namespace amorada::integrity {
namespace {

bool isWorkFileName(std::string_view name) {
  for (const WorkFile& work : kWorkFiles) {
    if (equalIgnoringCase(name, work.name)) {
      return true;
    }
  }
  return false;
}

// A door file with other names than its backups: read here as any other, but no program writes,
// cuts, copies or gives it away, for the other name may be another's file.
void reportOtherNames(const DirectoryEntry& entry, Report& report, BatchRunOutlook& outlook) {
  struct stat status {};
  if (::lstat(entry.name.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return;  // gone or replaced since the listing
  }
  const std::string extra = extraNamesOf(entry.name, status);
  if (extra.empty()) {
    return;
  }
  report.add(FindingCode::kDoorFileLinks, entry.name,
             extra +
                 ": a door file must have one, so amaint, amixcvrt, amconv and the repair stop "
                 "(status 74) before they write anything");
  if (!outlook.stopsAtStart) {
    outlook.stopsAtStart = entry.name + " " + extra;
  }
}

}  // namespace

void checkDirectoryEntries(const DoorDirectory& door, Report& report, BatchRunOutlook& outlook) {
  std::map<std::string, std::vector<const DirectoryEntry*>> byName;
  for (const DirectoryEntry& entry : door.entries()) {
    const bool doorFile = isDoorFileName(entry.name);
    if (doorFile && entry.kind != FileKind::kRegular) {
      report.add(FindingCode::kNotARegularFile, entry.name,
                 std::string("is ") + kindName(entry.kind) +
                     ", not a regular file: the door's files are never used through "
                     "links or special files, so amaint stops (status 74) before it "
                     "writes anything");
      if (!outlook.stopsAtStart) {
        outlook.stopsAtStart = entry.name + " is " + kindName(entry.kind);
      }
    }
    if (doorFile && entry.kind == FileKind::kRegular && entry.links > 1) {
      reportOtherNames(entry, report, outlook);
    }
    if (doorFile || isWorkFileName(entry.name) ||
        equalIgnoringCase(entry.name, kBackupFolderName)) {
      byName[upperCased(entry.name)].push_back(&entry);
    }
  }
  for (const auto& [name, entries] : byName) {
    if (entries.size() < 2) {
      continue;
    }
    std::string list;
    bool exact = false;
    for (const DirectoryEntry* entry : entries) {
      list += (list.empty() ? "" : ", ") + entry->name;
      exact = exact || entry->name == name;
    }
    // A door file's name without its exact spelling is refused at the start, with the links;
    // a work file's or AMBACKUP's only where the run comes to it.
    const bool refusedAtStart = !exact && isDoorFileName(name);
    report.add(
        FindingCode::kAmbiguousName, name,
        "several files answer to this name (" + list + "): " +
            (exact ? "amaint uses " + name +
                         " and leaves the others, which the door "
                         "may take instead"
             : refusedAtStart ? std::string("none is spelled exactly, so amaint, amixcvrt and "
                                            "amconv stop (status 74) before they write anything")
                              : std::string("amaint stops (status 74) when it comes to it")));
    if (refusedAtStart && !outlook.stopsAtStart) {
      outlook.stopsAtStart = "several files answer to " + name + " and none is spelled exactly";
    } else if (!exact && !refusedAtStart) {
      outlook.cautions.push_back("amaint stops (status 74) when it comes to " + name +
                                 ", which several files answer to; what it removed before stays");
    }
  }
}

}  // namespace amorada::integrity
