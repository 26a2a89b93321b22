// The per-letter index files against AMAST.DAT, as the rebuild leaves them: every record has
// exactly one entry, in the file indexFileName gives for its alias, with its alias bytes; no
// entry names a record past the end or another alias; no file holds a piece of an entry; no file
// stands that no alias belongs in.
#include <algorithm>
#include <map>
#include <set>

#include "integrity_check/checks.h"
#include "maintenance/door_files.h"
#include "shared/format_error.h"
#include "shared/index_files.h"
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
    std::string bytes;
    try {
      bytes = readIndexFile(file);
    } catch (const FormatError&) {
      report.add(FindingCode::kIndexFileTooLarge, name,
                 "is " + std::to_string(file.length()) + " bytes, more than the " +
                     std::to_string(kMostIndexFileBytes) + " of " +
                     std::to_string(kMostIndexFileEntries) +
                     " entries that the door numbers: not read; the index rebuild replaces it");
      continue;
    }
    if (bytes.size() % IndexEntry::kLength != 0) {
      report.add(FindingCode::kIndexFilePiece, name,
                 "ends in a piece of " + std::to_string(bytes.size() % IndexEntry::kLength) +
                     " bytes after entry " + std::to_string(bytes.size() / IndexEntry::kLength) +
                     ", shorter than an entry");
    }
    if (!users.known) {
      continue;  // nothing to hold the entries against
    }
    const auto found = belonging.find(name);
    if (found == belonging.end()) {
      report.add(FindingCode::kIndexFileExtra, name,
                 "no user's alias belongs in this file (it holds " +
                     std::to_string(bytes.size() / IndexEntry::kLength) +
                     " entries): the index rebuild would not make it");
      continue;
    }
    checked.insert(name);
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
        wrongEntries.add(where + " names " + describeUser(k, record) + ", which belongs in " +
                         home);
        continue;
      }
      if (++entriesNaming[static_cast<std::size_t>(k)] == 2) {
        wrongEntries.add(where + " names " + describeUser(k, record) +
                         " again: the user is indexed more than once");
      }
    }
    wrongEntries.finish("entries that do not match AMAST.DAT");
  }

  // The records without an entry, by the file they belong in.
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

}  // namespace amorada::integrity
