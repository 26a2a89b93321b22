// Whether a run may write a door file, cut it, copy its bytes out or change its owner: only when
// the file is the door's alone. Whoever may write in the door's folder can put any name there,
// and a hard link there to a file elsewhere would otherwise make a run (as root, or as a user
// the other file belongs to) write, cut, copy out or give away that file. So the open file
// must be a regular file whose only names are its own and its backups in AMBACKUP (a backup is
// a hard link of a file that is about to be replaced, and an interrupted run may leave both),
// and, for a run as root, belong to the folder's owner. Reading a file only to check it asks
// none of this.
#pragma once

#include <sys/stat.h>

#include <string>

namespace amorada {

// The folder beside the door's files that keeps their backups (door/backups).
inline constexpr const char* kBackupFolderName = "AMBACKUP";

// What is wrong with the names of the open file `status` (fstat of its descriptor) that stands
// under `name`: "" when it has one, or when its other names are its own backups in AMBACKUP
// (NAME, NAME.1 ... and NAME.NEW, NAME in upper case, each the same device and inode, and the
// link count adding up); else the reason, "has 2 links (another name for it is outside
// AMBACKUP)".
std::string extraNamesOf(const std::string& name, const struct stat& status);

// Refuses (a FileError naming `name` and the reason, one line) a door file that a run may not
// write, cut, copy out or give an owner: one with other names (extraNamesOf) or, for a run as
// root, one that does not belong to the folder's owner. `operation` is the error's operation.
void requireDoorsAlone(const std::string& operation, const std::string& name,
                       const struct stat& status);

}  // namespace amorada
