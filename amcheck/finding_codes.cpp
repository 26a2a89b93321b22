/*
 * Holds one table row per finding code: the name reports use, its severity, a flag and a one-line
 * description. The rows sit at their codes' values, so findingKind is a plain array lookup and
 * findingKinds hands out the whole table. A compile-time check refuses a build whose rows drift
 * from that order.
 */
#include "amcheck/finding_codes.h"

#include <array>

namespace amorada::integrity {
namespace {

using enum FindingCode;
using enum Severity;

// Row i must carry the code whose value is i, so a new code needs its row at the same place. Five
// rows are notices (last-visit-not-a-date, odd-deletion-mark, message-date-not-a-date,
// work-file-left, pending-work) and the other 26 are damage. Under the default FailOn::kDamage,
// only a damage finding can end amcheck with status 65.
constexpr std::array kKinds = {
    FindingKind{kNotARegularFile, "not-a-regular-file", kDamage, false,
                "a door file is a link, a folder or a special file"},
    FindingKind{kDoorFileLinks, "door-file-links", kDamage, false,
                "a door file has other names (hard links) than its backups in AMBACKUP"},
    FindingKind{kAmbiguousName, "ambiguous-name", kDamage, false,
                "several files answer to one door name in different spellings"},
    FindingKind{kUnreadable, "unreadable", kDamage, false,
                "a file or the folder could not be read"},
    FindingKind{kUserFileMissing, "user-file-missing", kDamage, false, "there is no AMAST.DAT"},
    FindingKind{kUserFileOldLayout, "user-file-old-layout", kDamage, false,
                "AMAST.DAT holds the 165-byte records of older releases: run amconv"},
    FindingKind{kUserFilePiece, "user-file-piece", kDamage, true,
                "AMAST.DAT ends in a piece shorter than a record"},
    FindingKind{kUserFileTooLarge, "user-file-too-large", kDamage, false,
                "AMAST.DAT holds more than 32767 records"},
    FindingKind{kLastVisitNotADate, "last-visit-not-a-date", kNotice, false,
                "a user's last visit is not a date"},
    FindingKind{kOddDeletionMark, "odd-deletion-mark", kNotice, false,
                "a deletion mark other than Y, N, a blank or a zero byte"},
    FindingKind{kIndexFileTooLarge, "index-file-too-large", kDamage, true,
                "an index file is longer than the door numbers"},
    FindingKind{kIndexFilePiece, "index-file-piece", kDamage, true,
                "an index file ends in a piece shorter than an entry"},
    FindingKind{kIndexFileExtra, "index-file-extra", kDamage, true,
                "an index file no user's alias belongs in"},
    FindingKind{kIndexEntryWrong, "index-entry-wrong", kDamage, true,
                "an index entry that does not match AMAST.DAT"},
    FindingKind{kIndexFileMissing, "index-file-missing", kDamage, true,
                "an index file that users' aliases belong in is missing"},
    FindingKind{kUserNotIndexed, "user-not-indexed", kDamage, true,
                "a user has no entry in the index file the alias belongs in"},
    FindingKind{kStorePiece, "store-piece", kDamage, true,
                "AMSG.DAT ends in a piece shorter than a record"},
    FindingKind{kStoreTooLarge, "store-too-large", kDamage, false,
                "AMSG.DAT holds more than 32767 records"},
    FindingKind{kStoreDamaged, "store-damaged", kDamage, true,
                "AMSG.DAT holds records of no known kind, or continuations with no header "
                "before them"},
    FindingKind{kStoreMissing, "store-missing", kDamage, false,
                "AMSG.INX lists messages but there is no AMSG.DAT"},
    FindingKind{kMessageIndexUnreadable, "message-index-unreadable", kDamage, true,
                "AMSG.INX has a line the message purge cannot read, or is too long"},
    FindingKind{kMessageIndexMissing, "message-index-missing", kDamage, true,
                "AMSG.INX is missing beside a store with records"},
    FindingKind{kMessageIndexMismatch, "message-index-mismatch", kDamage, true,
                "an AMSG.INX line does not match the messages of AMSG.DAT"},
    FindingKind{kRecordsNotIndexed, "records-not-indexed", kDamage, true,
                "AMSG.DAT records are in no entry of AMSG.INX"},
    FindingKind{kMessageDateNotADate, "message-date-not-a-date", kNotice, false,
                "a message header's date is not a date"},
    FindingKind{kWorkFileLeft, "work-file-left", kNotice, true,
                "a work file an interrupted run left"},
    FindingKind{kPendingWork, "pending-work", kNotice, true,
                "AMAINT.PND: a change an interrupted run left unfinished, or a torn record"},
    FindingKind{kRecoveryStops, "recovery-stops", kDamage, false,
                "what an interrupted run left is in a state the next run stops at"},
    FindingKind{kDoorAccess, "door-access", kDamage, true,
                "the door's user may not read or write a door file"},
    FindingKind{kBackupFolderNotAFolder, "backup-folder-not-a-folder", kDamage, false,
                "AMBACKUP is not a folder"},
    FindingKind{kBackupEntryNotAFile, "backup-entry-not-a-file", kDamage, false,
                "something in AMBACKUP is not a regular file"},
};

// Evaluated at compile time: if a code were added to the enumeration ahead of kUserFileOldLayout
// without a row, row 5 would still hold kUserFileOldLayout, whose value would then be 6, and the
// build would stop.
constexpr bool inOrder() {
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    if (static_cast<std::size_t>(kKinds[i].code) != i) {
      return false;
    }
  }
  return true;
}
static_assert(inOrder(), "the table follows the enumeration");

}  // namespace

std::string_view severityName(Severity severity) {
  // Any severity other than kDamage is named "notice".
  return severity == kDamage ? "damage" : "notice";
}

std::span<const FindingKind> findingKinds() {
  // A view of the static table, valid for the whole run, in enumeration order.
  return kKinds;
}

const FindingKind& findingKind(FindingCode code) {
  // The row is found by position alone; the static_assert above is what makes row i hold code i.
  return kKinds[static_cast<std::size_t>(code)];
}

}  // namespace amorada::integrity
