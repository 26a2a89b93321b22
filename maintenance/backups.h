// AMBACKUP: the folder of the door directory that keeps the files a run changes, as they stood
// before the run, for an operator who needs them back. A file about to be replaced is kept by a
// hard link, one about to be changed in place by a copy; either is made beside the backup
// (NAME.NEW in AMBACKUP), flushed, and renamed over it, so a backup is whole or the old one.
#pragma once

#include <initializer_list>
#include <string>

namespace amorada {

inline constexpr const char* kBackupFolderName = "AMBACKUP";

enum class BackupKind {
  kLink,  // the file is about to be replaced: the old one is kept as it is, by a hard link
  kCopy,  // the file is about to be changed in place: a copy of it is kept
};

// Keeps `name` as it stands now in AMBACKUP under its upper-case name, in place of the backup
// kept there before. AMBACKUP is made when missing, with the file's owner and group; it is
// refused when it is a link or not a folder, and nothing is followed inside it. A missing file
// keeps nothing (returns false).
bool keepBackup(const std::string& name, BackupKind kind);

// Removes the work files that an interrupted keepBackup left in AMBACKUP (NAME.NEW for each of
// `names`), without following a link. Returns whether there were any.
bool removeBackupWorkFiles(std::initializer_list<const char*> names);

}  // namespace amorada
