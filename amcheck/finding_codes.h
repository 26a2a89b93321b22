// The kinds of finding amcheck reports, each with a stable code that programs reading the JSON
// report may rely on (amcheck(1) lists them all), its severity, and whether `amcheck --repair`
// mends it.
#pragma once

#include <span>
#include <string_view>

namespace amorada::integrity {

enum class FindingCode {
  kNotARegularFile,         // a door file that is a link, a folder or a special file
  kDoorFileLinks,           // a door file with other names than its backups in AMBACKUP
  kAmbiguousName,           // several files answer to one door name
  kUnreadable,              // a file or the folder could not be read
  kUserFileMissing,         // no AMAST.DAT
  kUserFileOldLayout,       // AMAST.DAT of 165-byte records, not converted
  kUserFilePiece,           // AMAST.DAT ends in a piece of a record
  kUserFileTooLarge,        // more than 32767 user records
  kLastVisitNotADate,       // a user's last visit that is no date
  kOddDeletionMark,         // a deletion mark other than Y, N, a blank or a zero byte
  kIndexFileTooLarge,       // an index file longer than the door numbers
  kIndexFilePiece,          // an index file ending in a piece of an entry
  kIndexFileExtra,          // an index file no alias belongs in
  kIndexEntryWrong,         // an entry that does not match AMAST.DAT
  kIndexFileMissing,        // an index file some alias belongs in, missing
  kUserNotIndexed,          // a user without an entry in the file the alias belongs in
  kStorePiece,              // AMSG.DAT ends in a piece of a record
  kStoreTooLarge,           // more than 32767 message records
  kStoreDamaged,            // records of no known kind, or continuations with no header before
  kStoreMissing,            // AMSG.INX lists messages, but there is no AMSG.DAT
  kMessageIndexUnreadable,  // AMSG.INX the purge cannot read (a malformed line, too long)
  kMessageIndexMissing,     // no AMSG.INX beside a store with records
  kMessageIndexMismatch,    // AMSG.INX lines that do not tile AMSG.DAT
  kRecordsNotIndexed,       // AMSG.DAT records in no entry of AMSG.INX
  kMessageDateNotADate,     // a message header's date that is no date
  kWorkFileLeft,            // a work file an interrupted run left
  kPendingWork,             // AMAINT.PND: a change an interrupted run left, or a torn marker
  kRecoveryStops,           // what an interrupted run left, that the next run stops at
  kDoorAccess,              // a door file the door's user may not read or write
  kBackupFolderNotAFolder,  // AMBACKUP is not a folder
  kBackupEntryNotAFile,     // something in AMBACKUP that is not a regular file
};

// What a finding means for the night's run. Only damage stops it: amcheck ends with 65 on damage
// alone (door_check.h), so that `amcheck && amaint ...` and the nightly unit go on after notices.
enum class Severity {
  // amaint would refuse the files, or lose or misplace data, or the door would misread them.
  kDamage,
  // The next amaint run mends it (what an interrupted run left), or the door lives with it (an
  // odd deletion mark, a date that is no date).
  kNotice,
};

// "damage", "notice": the JSON report's and the manual's word for it.
std::string_view severityName(Severity severity);

struct FindingKind {
  FindingCode code;
  std::string_view id;       // the stable code, e.g. "store-damaged"
  Severity severity;         // the same for every finding of the kind
  bool repairable;           // `amcheck --repair` mends it
  std::string_view summary;  // one line, for the manual's list
};

// Every kind, in the order above.
std::span<const FindingKind> findingKinds();

const FindingKind& findingKind(FindingCode code);

}  // namespace amorada::integrity
