// Whether the door's user, the owner of AMAST.DAT (of the folder, when AMAST.DAT is root's), may
// read and write each of the door's files: a file a root run left as root's alone, or one whose
// permissions shut the door out, locks the door out of its own data although every byte of it is
// sound.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "amcheck/checks.h"
#include "door/door_files.h"
#include "shared/descriptor.h"

namespace amorada::integrity {

namespace {

// The groups the door's user is in; a user the system does not know is taken to be in
// AMAST.DAT's group, as the door is when it runs with that file's group.
std::vector<gid_t> groupsOf(uid_t uid, gid_t userFileGroup) {
  const passwd* entry = ::getpwuid(uid);
  if (entry == nullptr) {
    return {userFileGroup};
  }
  const std::string name = entry->pw_name;
  const gid_t primary = entry->pw_gid;
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (::getgrouplist(name.c_str(), primary, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(name.c_str(), primary, groups.data(), &count) < 0) {
      return {primary};
    }
  }
  groups.resize(static_cast<std::size_t>(count));
  return groups;
}

}  // namespace

void checkDoorAccess(const DoorDirectory& door, Report& report) {
  const DirectoryEntry* userFile = door.regularFile("AMAST.DAT");
  if (userFile == nullptr) {
    return;  // no door's user to go by
  }
  struct stat owner {};
  if (::lstat(userFile->name.c_str(), &owner) != 0) {
    return;
  }
  std::string ownerIs = "the owner of " + userFile->name;
  if (owner.st_uid == 0) {
    // AMAST.DAT left as root's by a root run, in a folder another user owns: that user is the
    // door's (a root run works as the folder's owner), and may well be shut out of it.
    struct stat folder {};
    if (::stat(".", &folder) != 0 || folder.st_uid == 0) {
      return;  // a door that runs as root reads and writes anything
    }
    owner.st_uid = folder.st_uid;
    owner.st_gid = folder.st_gid;
    ownerIs = "the owner of the door's folder";
  }
  const std::vector<gid_t> groups = groupsOf(owner.st_uid, owner.st_gid);
  for (const DirectoryEntry& entry : door.entries()) {
    if (entry.kind != FileKind::kRegular || !isDoorFileName(entry.name)) {
      continue;
    }
    struct stat status {};
    if (::lstat(entry.name.c_str(), &status) != 0) {
      continue;
    }
    // The permission bits that apply to the door's user, as the system picks them.
    mode_t bits = status.st_mode & 0007;
    if (status.st_uid == owner.st_uid) {
      bits = (status.st_mode >> 6) & 0007;
    } else if (std::find(groups.begin(), groups.end(), status.st_gid) != groups.end()) {
      bits = (status.st_mode >> 3) & 0007;
    }
    const bool reads = (bits & 04) != 0;
    const bool writes = (bits & 02) != 0;
    if (reads && writes) {
      continue;
    }
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    report.add(FindingCode::kDoorAccess, entry.name,
               std::string("the door's user ") + userName(owner.st_uid) + " (" + ownerIs +
                   ") may not " +
                   (reads    ? "write"
                    : writes ? "read"
                             : "read or write") +
                   " it: it belongs to " + userName(status.st_uid) + ":" +
                   groupName(status.st_gid) + " with permissions " + mode);
  }
}

}  // namespace amorada::integrity
