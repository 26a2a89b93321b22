/*
 * Decides whether AMAST.DAT may be read as 165-byte records and turns one such record into a
 * 387-byte one. legacyLayoutProblem lets userFileLayout judge the file and turns only the two
 * refused layouts into a sentence; convertLegacyRecord moves the old record's two parts into
 * place.
 */
#include "door/legacy_user_record.h"

#include <algorithm>
#include <string>

#include "shared/file_error.h"
#include "shared/record_file.h"

namespace amorada {

std::optional<std::string> legacyLayoutProblem() {
  std::optional<RecordFile> file;
  try {
    file.emplace(UserMasterFile::kName, LegacyUserRecord::kLength, OpenMode::kReadOnly);
  } catch (const FileError& failure) {
    if (failure.isMissingFile()) {
      return std::nullopt;  // the conversion's own screen says so, after its question
    }
    throw;
  }
  const std::int64_t length = file->length();
  const std::string sizes = file->name() + " is " + std::to_string(length) + " bytes";
  switch (userFileLayout(*file)) {
    case UserFileLayout::kOldRecords:
    case UserFileLayout::kEitherRecords:  // the warning and its question are the guard, as ever
      return std::nullopt;
    case UserFileLayout::kNotOldRecords:
      // A 774-byte file, for example: 774 % 165 is 114, so it is refused, and 774 % 387 is 0, so
      // the note about 387-byte records is added.
      return sizes + ", not a whole number of 165-byte records" +
             (length % static_cast<std::int64_t>(UserRecord::kLength) == 0
                  ? " (but of 387-byte records: it looks converted already)"
                  : "") +
             "; nothing was converted";
    case UserFileLayout::kCurrentRecords:
      break;
  }
  return sizes +
         " and reads as 387-byte records (their deletion flags, names and dates lie where those "
         "records hold them, not where 165-byte records do): it looks converted already; nothing "
         "was converted";
}

UserRecord convertLegacyRecord(const LegacyUserRecord& legacy) {
  UserRecord record;  // all zero bytes
  const auto tail = legacy.bytes.begin() + LegacyUserRecord::kCommonLength;
  std::copy(legacy.bytes.begin(), tail, record.bytes.begin());
  // The 25-byte tail starts at the deletion flag, so legacy byte 140 lands at 362 and byte 164 at
  // 386; the bytes between stay zero.
  std::copy(tail, legacy.bytes.end(), record.bytes.begin() + UserRecord::kDeletedFlagOffset);
  return record;
}

}  // namespace amorada
