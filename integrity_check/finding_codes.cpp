/*
 * Holds one row per finding code: the code, its name as it appears in output, a flag and a
 * one-line description. findingKinds gives the whole table, and findingKind finds a code's row by
 * using the code's value as its position. Lookup stays direct because a compile-time check
 * requires every row to sit at the position its code's value gives. A new code therefore needs a
 * row inserted at the matching place.
 */
#include "integrity_check/finding_codes.h"

#include <array>

namespace amorada::integrity {
namespace {

using enum FindingCode;

// The array's length comes from the rows given here; each row's place must equal the value of its
// code.
constexpr std::array kKinds = {
    FindingKind{kNotARegularFile, "not-a-regular-file", false,
                "a door file is a link, a folder or a special file"},
    FindingKind{kDoorFileLinks, "door-file-links", false,
                "a door file has other names (hard links) than its backups in AMBACKUP"},
    FindingKind{kAmbiguousName, "ambiguous-name", false,
                "several files answer to one door name in different spellings"},
    FindingKind{kUnreadable, "unreadable", false, "a file or the folder could not be read"},
    FindingKind{kUserFileMissing, "user-file-missing", false, "there is no AMAST.DAT"},
    FindingKind{kUserFileOldLayout, "user-file-old-layout", false,
                "AMAST.DAT holds the 165-byte records of older releases: run amconv"},
    FindingKind{kUserFilePiece, "user-file-piece", true,
                "AMAST.DAT ends in a piece shorter than a record"},
    FindingKind{kUserFileTooLarge, "user-file-too-large", false,
                "AMAST.DAT holds more than 32767 records"},
    FindingKind{kLastVisitNotADate, "last-visit-not-a-date", false,
                "a user's last visit is not a date"},
    FindingKind{kOddDeletionMark, "odd-deletion-mark", false,
                "a deletion mark other than Y, N, a blank or a zero byte"},
    FindingKind{kIndexFileTooLarge, "index-file-too-large", true,
                "an index file is longer than the door numbers"},
    FindingKind{kIndexFilePiece, "index-file-piece", true,
                "an index file ends in a piece shorter than an entry"},
    FindingKind{kIndexFileExtra, "index-file-extra", true,
                "an index file no user's alias belongs in"},
    FindingKind{kIndexEntryWrong, "index-entry-wrong", true,
                "an index entry that does not match AMAST.DAT"},
    FindingKind{kIndexFileMissing, "index-file-missing", true,
                "an index file that users' aliases belong in is missing"},
    FindingKind{kUserNotIndexed, "user-not-indexed", true,
                "a user has no entry in the index file the alias belongs in"},
    FindingKind{kStorePiece, "store-piece", true, "AMSG.DAT ends in a piece shorter than a record"},
    FindingKind{kStoreTooLarge, "store-too-large", false, "AMSG.DAT holds more than 32767 records"},
    FindingKind{kStoreDamaged, "store-damaged", true,
                "AMSG.DAT holds records of no known kind, or continuations with no header "
                "before them"},
    FindingKind{kStoreMissing, "store-missing", false,
                "AMSG.INX lists messages but there is no AMSG.DAT"},
    FindingKind{kMessageIndexUnreadable, "message-index-unreadable", true,
                "AMSG.INX has a line the message purge cannot read, or is too long"},
    FindingKind{kMessageIndexMissing, "message-index-missing", true,
                "AMSG.INX is missing beside a store with records"},
    FindingKind{kMessageIndexMismatch, "message-index-mismatch", true,
                "an AMSG.INX line does not match the messages of AMSG.DAT"},
    FindingKind{kRecordsNotIndexed, "records-not-indexed", true,
                "AMSG.DAT records are in no entry of AMSG.INX"},
    FindingKind{kMessageDateNotADate, "message-date-not-a-date", false,
                "a message header's date is not a date"},
    FindingKind{kWorkFileLeft, "work-file-left", true, "a work file an interrupted run left"},
    FindingKind{kPendingWork, "pending-work", true,
                "AMAINT.PND: a change an interrupted run left unfinished, or a torn record"},
    FindingKind{kRecoveryStops, "recovery-stops", false,
                "what an interrupted run left is in a state the next run stops at"},
    FindingKind{kDoorAccess, "door-access", true,
                "the door's user may not read or write a door file"},
    FindingKind{kBackupFolderNotAFolder, "backup-folder-not-a-folder", false,
                "AMBACKUP is not a folder"},
    FindingKind{kBackupEntryNotAFile, "backup-entry-not-a-file", false,
                "something in AMBACKUP is not a regular file"},
};

// Compares each row's code with its position; for example the kUnreadable row, fourth in the
// table, must have the value 3.
constexpr bool inOrder() {
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    if (static_cast<std::size_t>(kKinds[i].code) != i) {
      return false;
    }
  }
  return true;
}
// A row out of place stops the build instead of making findingKind return another code's row.
static_assert(inOrder(), "the table follows the enumeration");

}  // namespace

// The span refers to the static table, so it stays valid for the whole run.
std::span<const FindingKind> findingKinds() {
  return kKinds;
}

// There is no bounds check: code must be an enumerator that has a row in the table.
const FindingKind& findingKind(FindingCode code) {
  return kKinds[static_cast<std::size_t>(code)];
}

}  // namespace amorada::integrity
