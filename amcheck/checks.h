// The checks amcheck runs, one file each, and what they hand on to one another: the user master
// file for the index files, the message files and AMAST.DAT for the preview. Each reads only:
// files are opened read-only, without following a link and without waiting, and nothing is
// created, written, locked or renamed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "amcheck/door_directory.h"
#include "amcheck/report.h"
#include "door/message_store.h"
#include "door/user_master_file.h"

namespace amorada::integrity {

// What decides a batch run before it removes anything, found on the way.
struct BatchRunOutlook {
  std::optional<std::string> stopsAtStart;  // why amaint would stop before writing anything
  std::optional<std::string> pendingWork;   // what the next run finishes before its own work
  std::vector<std::string> cautions;        // where the run may stop on the way
};

// AMAST.DAT as read.
struct UserFile {
  bool present = false;  // a regular file, read
  bool known = false;    // the records are known: read, or none as the file is missing
  std::int64_t recordsInFile = 0;
  std::int64_t fragment = 0;        // bytes after the last whole record
  std::vector<UserRecord> records;  // the first 32767 at most, as the door numbers them
  // Why amaint refuses the file before anything else: its records are the 165-byte ones of the
  // door's older releases (and are not read as users).
  std::optional<std::string> oldLayout;
};

// AMSG.DAT and AMSG.INX as read.
struct MessageFiles {
  bool storeUsable = true;        // false when AMSG.DAT is there but cannot be taken
  std::int64_t storeRecords = 0;  // whole records, at most 32767 taken
  bool storeTooLarge = false;
  bool indexPresent = false;  // AMSG.INX stands there (under any spelling)
  std::optional<MessageIndex> index;
  std::optional<std::string> indexRefusal;  // why amaint's purge refuses AMSG.INX
  // The records' kinds: 'H' header, 'C' continuation, '?' neither; entry 0 is record 1.
  std::string kinds;
  std::string records;  // the bytes of the records taken, whole
};

// A text from a file in quotes, bytes as they stand (the report's writers escape them).
inline std::string quoted(std::string_view text) {
  std::string result = "\"";
  result += text;
  result += '"';
  return result;
}

// Why a stored date (MM-DD-YYYY) is not one the door writes: not a date of the calendar as
// DayNumber reads it, or a year before 1900 (a two-digit year); nullopt for a good one.
std::optional<std::string> dateProblem(std::string_view dateText);

// Door files that are links or special files, and names that several files answer to.
void checkDirectoryEntries(const DoorDirectory& door, Report& report, BatchRunOutlook& outlook);

// AMAST.DAT: whole records, the 32767 limit, dates, deletion marks; the user figures.
UserFile checkUserMasterFile(const DoorDirectory& door, const std::string& today, Report& report);

// AMINDEX and AMINDEX.A to AMINDEX.Z against AMAST.DAT.
void checkIndexFiles(const DoorDirectory& door, const UserFile& users, Report& report);

// AMSG.DAT and AMSG.INX: the store's kinds, the index lines, what covers what; the message
// figures.
MessageFiles checkMessageFiles(const DoorDirectory& door, Report& report);

// Work files and AMAINT.PND that an interrupted run left, and what the next amaint run does with
// them.
void checkWorkFiles(const DoorDirectory& door, Report& report, BatchRunOutlook& outlook);

// The door's files that the door's user (the owner of AMAST.DAT) could not read or write.
void checkDoorAccess(const DoorDirectory& door, Report& report);

// The folder AMBACKUP, when it is there: each file's generations and when each was written.
void checkBackupFolder(const DoorDirectory& door, Report& report);

// What `amaint /X.CFG /MDAYS:<messageDays> /CDAYS:<userDays>` would remove now.
PurgePreview previewBatchRun(const std::string& messageDayLimitText,
                             const std::string& userDayLimitText, const UserFile& users,
                             const MessageFiles& messages, const BatchRunOutlook& outlook,
                             const std::function<std::string()>& today);

}  // namespace amorada::integrity
