// AMAST.DAT: whole records, no more than the door can number, dates the purge can age, and the
// deletion marks; the figures of the users.
#include <algorithm>
#include <cerrno>
#include <cmath>

#include "amcheck/checks.h"
#include "door/day_numbers.h"
#include "door/purge_rules.h"
#include "shared/file_error.h"
#include "shared/record_file.h"
#include "shared/report_text.h"

namespace amorada::integrity {

std::optional<std::string> dateProblem(std::string_view dateText) {
  const DateFields date = dateFields(dateText);
  const std::string fields = "month " + std::to_string(date.month) + ", day " +
                             std::to_string(date.day) + ", year " + std::to_string(date.year);
  if (!isCalendarDate(date)) {
    return "is not a date of the calendar (" + fields + ")";
  }
  if (date.year < 1900) {
    return "has a year before 1900 (" + fields + "), a two-digit year perhaps";
  }
  return std::nullopt;
}

namespace {

// Whether AMAST.DAT (`file`, `length` bytes) reads as the user records of today's door; when not,
// the finding that says how it reads, and its records are not checked as users.
bool isReadAsUsers(const RecordFile& file, std::int64_t length, UserFile& users, Report& report) {
  const UserFileLayout layout = length > 0 ? userFileLayout(file) : UserFileLayout::kNotOldRecords;
  if (isTakenAsUsers(layout)) {
    return true;
  }
  const std::string size = "is " + std::to_string(length) + " bytes and reads ";
  if (layout == UserFileLayout::kOldRecords) {
    users.oldLayout = "AMAST.DAT holds the 165-byte user records of the door's releases 1.0 to 1.2";
    report.add(FindingCode::kUserFileOldLayout, UserMasterFile::kName,
               size +
                   "as the 165-byte user records of the door's releases 1.0 to 1.2, not yet "
                   "converted: amaint refuses it (status 65) until amconv has converted it. Its "
                   "records are not checked as users");
  } else {
    users.oldLayout =
        "AMAST.DAT reads as well as 387-byte user records as it does as the 165-byte ones of "
        "the door's releases 1.0 to 1.2";
    report.add(FindingCode::kUserFileOldLayout, UserMasterFile::kName,
               size +
                   "as well as 387-byte user records as it does as the 165-byte ones of the "
                   "door's releases 1.0 to 1.2: amaint refuses it (status 65). If one of those "
                   "releases wrote it, convert it with amconv; if a later one did, let the door "
                   "record a visit in it first. Its records are not checked as users");
  }
  return false;
}

// A piece after the last whole record, and more records than the door numbers.
void checkRecordCount(const UserFile& users, Report& report) {
  if (users.fragment != 0) {
    report.add(FindingCode::kUserFilePiece, UserMasterFile::kName,
               "ends in a piece of " + std::to_string(users.fragment) + " bytes after record " +
                   std::to_string(users.recordsInFile) +
                   ", shorter than a record: the door and amaint never read it, and a compaction "
                   "drops it");
  }
  if (users.recordsInFile > UserMasterFile::kMostRecords) {
    report.add(FindingCode::kUserFileTooLarge, UserMasterFile::kName,
               "holds " + std::to_string(users.recordsInFile) +
                   " records; the door numbers at most 32767, and amaint refuses the file "
                   "(status 65). The first 32767 are checked");
  }
}

// Each record read (`bytes`) into `users`: the figures of the users, the date of the last visit,
// the deletion mark.
void checkUserRecords(const std::vector<std::uint8_t>& bytes, const std::string& today,
                      UserFile& users, Report& report) {
  FindingRun badDates(report, FindingCode::kLastVisitNotADate, UserMasterFile::kName);
  long oddFlags = 0;
  std::string firstOddFlag;
  const auto taken = static_cast<std::int64_t>(users.records.size());
  for (std::int64_t k = 1; k <= taken; ++k) {
    UserRecord& record = users.records[static_cast<std::size_t>(k - 1)];
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>((k - 1) * UserRecord::kLength),
                UserRecord::kLength, record.bytes.begin());
    ++report.users.total;
    if (record.isDeleted()) {
      ++report.users.markedDeleted;
    }
    // Counted as the purge counts them: more than the number of days since the last visit.
    report.users.notSeenFor30Days += isUserTooOld(record, today, 30);
    report.users.notSeenFor90Days += isUserTooOld(record, today, 90);
    report.users.notSeenFor365Days += isUserTooOld(record, today, 365);
    if (const auto problem = dateProblem(record.lastDateOn())) {
      badDates.add(
          "record " + std::to_string(k) + " (alias " + quoted(record.alias()) + "): lastDateOn " +
          quoted(record.lastDateOn()) + " " + *problem + "; the user purge takes it as " +
          std::to_string(std::lround(DaysBetween(today, record.lastDateOn()))) + " days old");
    }
    // Only Y means deleted; N, a blank and a zero byte are the live users' marks. Anything else
    // is live for amaint too, but may be meant otherwise by whoever wrote it.
    const std::uint8_t flag = record.deletedFlag();
    if (flag != 'Y' && flag != 'N' && flag != ' ' && flag != 0 && oddFlags++ == 0) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      firstOddFlag = "record " + std::to_string(k) + ", byte 0x" + kHex[flag >> 4] +
                     kHex[flag & 0x0F] + " " + quoted(std::string(1, static_cast<char>(flag)));
    }
  }
  badDates.finish("records with such a date");
  if (oddFlags > 0) {
    report.add(FindingCode::kOddDeletionMark, UserMasterFile::kName,
               plural(oddFlags, "record carries", "records carry") +
                   " a deletion mark other than Y, N, a blank or a zero byte (the first: " +
                   firstOddFlag + "); amaint takes them as live users, as it takes any mark but Y");
  }
}

}  // namespace

UserFile checkUserMasterFile(const DoorDirectory& door, const std::string& today, Report& report) {
  UserFile users;
  const DirectoryEntry* entry = door.regularFile(UserMasterFile::kName);
  if (entry == nullptr) {
    if (door.spellings(UserMasterFile::kName).empty()) {
      report.add(FindingCode::kUserFileMissing, UserMasterFile::kName,
                 "is missing: the door has no user master file here (amaint would make an empty "
                 "one)");
      users.known = true;
    }
    return users;  // a link, a special file or an ambiguous name: reported with the directory
  }
  const RecordFile file(NameOnDisk{entry->name}, UserRecord::kLength, OpenMode::kReadOnly);
  const std::int64_t length = file.length();
  if (!isReadAsUsers(file, length, users, report)) {
    return users;
  }
  users.recordsInFile = length / static_cast<std::int64_t>(UserRecord::kLength);
  users.fragment = length % static_cast<std::int64_t>(UserRecord::kLength);
  checkRecordCount(users, report);
  const std::int64_t taken = std::min(users.recordsInFile, UserMasterFile::kMostRecords);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(taken) * UserRecord::kLength);
  const std::size_t got = file.readAt(0, bytes);
  if (got != bytes.size()) {
    throw FileError("read", entry->name, ENODATA, "the file became shorter while it was read");
  }
  users.present = true;
  users.known = true;
  users.records.resize(static_cast<std::size_t>(taken));
  checkUserRecords(bytes, today, users, report);
  return users;
}

}  // namespace amorada::integrity
