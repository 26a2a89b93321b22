// AMBACKUP: the folder of the door directory that keeps the files a run changes, as they stood
// before the run, for an operator who needs them back. A file about to be replaced is kept by a
// hard link (a copy where the file system makes none: FAT and the like, a folder on another
// file system, a file with the most links it may have), one about to be changed in place by a
// copy; either is made beside the backups
// (NAME.NEW in AMBACKUP) and flushed. Then the generations move one down (NAME.5 to NAME.6, ...,
// NAME to NAME.1, the oldest beyond the number kept renamed over), and the new one is renamed to
// NAME: every name holds a whole backup at every moment, and a run cut short leaves at most a
// gap that the next backup fills.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "shared/door_file_trust.h"  // kBackupFolderName

namespace amorada {

// How many backups of each file are kept: NAME, the newest, then NAME.1 ... NAME.(n-1); 0 keeps
// none. Read from the environment on each backup.
inline constexpr const char* kBackupGenerationsVariable = "AMORADA_BACKUPS";
inline constexpr int kDefaultBackupGenerations = 7;

// The number of backups to keep (kBackupGenerationsVariable); a value that is not a number from
// 0 to 99 is a warning for standard error (takeFileWarnings), and the default is kept.
int backupGenerations();

// The name of generation `generation` of a backup: NAME for 0 (the newest), NAME.1 ...
std::string generationName(const std::string& name, int generation);

// The most generations of a file AMBACKUP keeps (AMORADA_BACKUPS), and so the highest number a
// generation's name can carry.
inline constexpr int kMostGenerations = 99;

// Whether a link that failed with `error` is one the file system cannot make (EPERM, EXDEV,
// ENOTSUP, EOPNOTSUPP, EMLINK, ENOSYS): a flushed copy is kept instead.
bool cannotLink(int error);

enum class BackupKind {
  kLink,  // the file is about to be replaced: the old one is kept as it is, by a hard link (or a
          // copy where none can be made)
  kCopy,  // the file is about to be changed in place: a copy of it is kept
};

// Keeps `name` as it stands now in AMBACKUP under its upper-case name as the newest generation,
// the older ones moved down. AMBACKUP is made when missing, with the door's access
// (doorAccess); it is refused when it is a link or not a folder, and nothing is followed inside
// it. A missing file, or backups turned off, keeps nothing (returns false).
bool keepBackup(const std::string& name, BackupKind kind);

// A night keeps one generation of each file: the file as it stood before the night's first
// change. A file changed in place (the user purge's marks) no longer matches the copy kept
// before it, so a copy is recorded as the night's in AMBACKUP/NAME.NIGHT (the date, and the
// copy's device, inode, size and time) until the change it was kept for is recorded
// (closeNightsCopy). A run cut short between the two leaves the record; the next run of the same
// date finds the copy it names still the newest generation, takes it as its own backup and moves
// no generation. A run of another date keeps a new generation as every night does, and a run
// after a change that was finished keeps its own.
inline constexpr const char* kNightsCopySuffix = ".NIGHT";

// keepBackup for a run on the date `night` gives (today's, MM-DD-YYYY; asked only when a record
// is to be compared or written): nothing is kept when the newest generation is the night's copy
// of `name` already; a copy made now is recorded as the night's.
bool keepNightsBackup(const std::string& name, BackupKind kind,
                      const std::function<std::string()>& night);

// The change the night's copy of `name` was kept for is recorded: its record goes.
void closeNightsCopy(const std::string& name);

// Removes the work files that an interrupted keepBackup left in AMBACKUP (NAME.NEW for each of
// `names`), without following a link. Returns whether there were any.
bool removeBackupWorkFiles(std::initializer_list<const char*> names);

}  // namespace amorada
