// The per-letter index files against AMAST.DAT, as the rebuild leaves them: every record has
// exactly one entry, in the file indexFileName gives for its alias, with its alias bytes; no
// entry names a record past the end or another alias; no file holds a piece of an entry; no file
// stands that no alias belongs in.
#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "amcheck/checks.h"
#include "door/door_files.h"
#include "door/index_files.h"
#include "shared/format_error.h"
#include "shared/record_file.h"

namespace amorada::integrity {
namespace {

// The names of the index files the door reads: AMINDEX, then AMINDEX.A to AMINDEX.Z.
std::vector<std::string> indexFileNames() {
  std::vector<std::string> names = {indexFileName('\0')};
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    names.push_back(indexFileName(letter));
  }
  return names;
}

std::string describeUser(std::int64_t k, const UserRecord& record) {
  return "record " + std::to_string(k) + " (alias " + quoted(record.alias()) + ")";
}

// The bytes of the index file `name`, and a piece of an entry at its end; nothing when it is
// larger than the door numbers.
std::optional<std::string> readIndexFileChecked(const std::string& name, const RecordFile& file,
                                                Report& report) {
  std::string bytes;
  try {
    bytes = readIndexFile(file);
  } catch (const FormatError&) {
    report.add(FindingCode::kIndexFileTooLarge, name,
               "is " + std::to_string(file.length()) + " bytes, more than the " +
                   std::to_string(kMostIndexFileBytes) + " of " +
                   std::to_string(kMostIndexFileEntries) +
                   " entries that the door numbers: not read; the index rebuild replaces it");
    return std::nullopt;
  }
  if (bytes.size() % IndexEntry::kLength != 0) {
    report.add(FindingCode::kIndexFilePiece, name,
               "ends in a piece of " + std::to_string(bytes.size() % IndexEntry::kLength) +
                   " bytes after entry " + std::to_string(bytes.size() / IndexEntry::kLength) +
                   ", shorter than an entry");
  }
  return bytes;
}

// Each entry of the index file `name` (`bytes`) against AMAST.DAT; `entriesNaming` counts the
// entries that name each record.
void checkEntries(const std::string& name, const std::string& bytes, const UserFile& users,
                  std::vector<int>& entriesNaming, Report& report) {
  const auto recordCount = static_cast<std::int64_t>(users.records.size());
  FindingRun wrongEntries(report, FindingCode::kIndexEntryWrong, name);
  for (std::size_t i = 0; i + IndexEntry::kLength <= bytes.size(); i += IndexEntry::kLength) {
    IndexEntry indexEntry;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(i), IndexEntry::kLength,
                indexEntry.bytes.begin());
    const std::string where = "entry " + std::to_string(i / IndexEntry::kLength + 1);
    const std::int16_t k = indexEntry.recordNumber();
    if (k < 1 || k > recordCount) {
      wrongEntries.add(
          where + " names record " + std::to_string(k) + " (alias " + quoted(indexEntry.alias()) +
          "), " +
          (k < 1 ? std::string("which no file has")
                 : "past the end of AMAST.DAT (" + std::to_string(recordCount) + " records)"));
      continue;
    }
    const UserRecord& record = users.records[static_cast<std::size_t>(k - 1)];
    if (indexEntry.alias() != record.alias()) {
      wrongEntries.add(where + " names " + describeUser(k, record) + " with the alias " +
                       quoted(indexEntry.alias()));
      continue;
    }
    const std::string home = indexFileName(record.alias()[0]);
    if (home != name) {
      std::string problem = where + " names " + describeUser(k, record) + ", which belongs in ";
      problem += home;
      wrongEntries.add(std::move(problem));
      continue;
    }
    if (++entriesNaming[static_cast<std::size_t>(k)] == 2) {
      wrongEntries.add(where + " names " + describeUser(k, record) +
                       " again: the user is indexed more than once");
    }
  }
  wrongEntries.finish("entries that do not match AMAST.DAT");
}

// The records without an entry, by the file they belong in (`belonging`): an index file that is
// missing, or the records of one read whole (`checked`) that no entry names.
void checkEveryUserIndexed(const DoorDirectory& door, const UserFile& users,
                           const std::map<std::string, std::vector<std::int64_t>>& belonging,
                           const std::set<std::string>& checked,
                           const std::vector<int>& entriesNaming, Report& report) {
  for (const auto& [name, records] : belonging) {
    if (!checked.contains(name)) {
      if (door.spellings(name).empty()) {
        const UserRecord& first = users.records[static_cast<std::size_t>(records.front() - 1)];
        report.add(FindingCode::kIndexFileMissing, name,
                   "is missing: " + std::to_string(records.size()) + " user" +
                       (records.size() == 1 ? "'s alias belongs" : "s' aliases belong") +
                       " in it (the first: " + describeUser(records.front(), first) +
                       "), and the door cannot find them by alias");
      }
      continue;  // a link, a special file or an ambiguous name: reported with the directory
    }
    FindingRun unindexed(report, FindingCode::kUserNotIndexed, name);
    for (const std::int64_t k : records) {
      if (entriesNaming[static_cast<std::size_t>(k)] == 0) {
        unindexed.add(describeUser(k, users.records[static_cast<std::size_t>(k - 1)]) +
                      " has no entry here: the door cannot find the user by alias");
      }
    }
    unindexed.finish("records without an entry");
  }
}

}  // namespace

void checkIndexFiles(const DoorDirectory& door, const UserFile& users, Report& report) {
  const auto recordCount = static_cast<std::int64_t>(users.records.size());
  // Where each record's entry belongs, and how many entries name it so far.
  std::map<std::string, std::vector<std::int64_t>> belonging;
  for (std::int64_t k = 1; k <= recordCount; ++k) {
    const UserRecord& record = users.records[static_cast<std::size_t>(k - 1)];
    belonging[indexFileName(record.alias()[0])].push_back(k);
  }
  std::vector<int> entriesNaming(static_cast<std::size_t>(recordCount) + 1, 0);
  std::set<std::string> checked;  // index files read whole

  for (const std::string& name : indexFileNames()) {
    const DirectoryEntry* entry = door.regularFile(name);
    if (entry == nullptr) {
      continue;  // missing (found below, if it should be there), or reported with the directory
    }
    const RecordFile file(NameOnDisk{entry->name}, IndexEntry::kLength, OpenMode::kReadOnly);
    const std::optional<std::string> bytes = readIndexFileChecked(name, file, report);
    if (!bytes || !users.known) {
      continue;  // not read, or nothing to hold the entries against
    }
    if (!belonging.contains(name)) {
      report.add(FindingCode::kIndexFileExtra, name,
                 "no user's alias belongs in this file (it holds " +
                     std::to_string(bytes->size() / IndexEntry::kLength) +
                     " entries): the index rebuild would not make it");
      continue;
    }
    checked.insert(name);
    checkEntries(name, *bytes, users, entriesNaming, report);
  }
  checkEveryUserIndexed(door, users, belonging, checked, entriesNaming, report);
}

}  // namespace amorada::integrity
