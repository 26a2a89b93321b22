/*
 * Encodes 12-byte index entries (a little-endian record number, then the alias filled with
 * blanks), sends each entry to one of 27 file slots by the alias's initial, and writes index files
 * in two ways. IndexFileAppender keeps appended entries per slot and the order in which slots
 * first appear. Its writeWorkFiles plans every file first: it reads the file, drops any trailing
 * partial entry and checks the 32767 cap. Only then does it write each file as a work file that
 * will replace the target. IndexFileSet holds a whole rebuild and writes each non-empty file
 * fresh. The name tests separate the 27 door names, their ".NEW" work files and the wider
 * AMINDEX*.* pattern that deletion uses.
 */
#include "door/index_files.h"

#include <algorithm>
#include <optional>

#include "shared/door_names.h"
#include "shared/durable_files.h"
#include "shared/format_error.h"
#include "shared/record_file.h"

namespace amorada {
namespace {

constexpr const char* kIndexFilePrefix = "AMINDEX";

bool isCapitalLetter(char initial) {
  return initial >= 'A' && initial <= 'Z';
}

// AMINDEX is slot 0, AMINDEX.A to AMINDEX.Z slots 1 to 26.
std::size_t slotFor(char initial) {
  // Lower-case letters and every other byte go to slot 0. For example, 'C' gives slot 3.
  return isCapitalLetter(initial) ? static_cast<std::size_t>(initial - 'A' + 1) : 0;
}

}  // namespace

IndexEntry::IndexEntry(std::int16_t recordNumber, std::string_view alias10) {
  // The unsigned cast keeps the bit pattern, so record number -1 is stored as bytes FF FF.
  const auto bits = static_cast<std::uint16_t>(recordNumber);
  bytes[0] = static_cast<std::uint8_t>(bits & 0xFF);
  bytes[1] = static_cast<std::uint8_t>(bits >> 8);
  const std::size_t kept = std::min(alias10.size(), kAliasWidth);
  std::copy_n(alias10.begin(), kept, bytes.begin() + kAliasOffset);
  // Blanks fill from the alias's end to byte 12. For example, "BOB" is followed by 7 blanks.
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(kAliasOffset + kept), bytes.end(), ' ');
}

std::int16_t IndexEntry::recordNumber() const {
  // Narrowing back to 16 signed bits turns stored values above 32767 into negatives again, so FF
  // FF reads as -1.
  return static_cast<std::int16_t>(bytes[0] | (bytes[1] << 8));
}

std::string indexFileName(char initial) {
  std::string name = kIndexFilePrefix;
  if (isCapitalLetter(initial)) {
    name += '.';
    name += initial;
  }
  return name;
}

std::string readIndexFile(const RecordFile& file) {
  // The text is the description of the limit that readAllAtMost uses when it refuses a longer
  // file.
  return file.readAllAtMost(kMostIndexFileBytes, std::to_string(kMostIndexFileEntries) +
                                                     " entries of 12 bytes that the door numbers");
}

void IndexFileAppender::append(char initial, std::int16_t recordNumber, std::string_view alias10) {
  const IndexEntry entry(recordNumber, alias10);
  const std::size_t slot = slotFor(initial);
  Pending& pending = pending_[slot];
  // The first entry for a slot records its position among all appended entries and puts the slot
  // in order_ once. Later entries only add bytes.
  if (pending.bytes.empty()) {
    pending.firstEntry = entryCount_;
    order_.push_back(slot);
  }
  pending.bytes.append(reinterpret_cast<const char*>(entry.bytes.data()), entry.bytes.size());
  ++entryCount_;
}

std::vector<IndexFileAppender::PlannedFile> IndexFileAppender::planFiles() const {
  std::vector<PlannedFile> planned;
  for (const std::size_t slot : order_) {
    // Slot 0 gives '\0', which indexFileName turns into AMINDEX. Slot 3 gives 'C'.
    const char initial = slot == 0 ? '\0' : static_cast<char>('A' + slot - 1);
    PlannedFile file{slot, resolveName(indexFileName(initial)), 0, ""};
    std::optional<RecordFile> existing;
    try {
      existing.emplace(NameOnDisk{file.target}, IndexEntry::kLength, OpenMode::kReadToCopy);
    } catch (const FileError& failure) {
      // A missing file holds no entries. Any other failure ends planning before a single work file
      // exists.
      if (!failure.isMissingFile()) {
        throw;
      }
    }
    if (existing) {
      file.bytes = readIndexFile(*existing);
      existing->close();
      // A trailing piece shorter than an entry is no entry: it is left out, as an append
      // behind the whole entries would have overwritten it.
      file.bytes.resize(file.bytes.size() - file.bytes.size() % IndexEntry::kLength);
    }
    file.heldBytes = file.bytes.size();
    file.bytes += pending_[slot].bytes;
    // For example, 100 held entries plus 5 new ones make 1260 bytes, which is 105 entries.
    const auto entries = static_cast<std::int64_t>(file.bytes.size() / IndexEntry::kLength);
    if (entries > kMostIndexFileEntries) {
      throw FormatError(file.target, "would hold " + std::to_string(entries) +
                                         " entries; the door numbers at most 32767");
    }
    planned.push_back(std::move(file));
  }
  return planned;
}

std::vector<std::string> IndexFileAppender::writeWorkFiles(
    const Progress& progress, std::vector<std::unique_ptr<WorkFileGuard>>& guards) {
  // Every file is read and checked before the first work file is made.
  const std::vector<PlannedFile> planned = planFiles();
  std::vector<std::string> targets;
  std::size_t written = 0;
  for (const PlannedFile& file : planned) {
    const Pending& pending = pending_[file.slot];
    if (progress.writing) {
      progress.writing(pending.firstEntry, written);
    }
    const std::string workName = indexWorkFileName(file.target);
    // A fresh work file is made next to the target under the ".NEW" name.
    RecordFile work(NameOnDisk{workName}, IndexEntry::kLength, OpenMode::kCreateFresh);
    // The guard is registered right after creation, so a failure while writing removes the work
    // file.
    guards.push_back(std::make_unique<WorkFileGuard>(work.name()));
    work.writeAt(
        0, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(file.bytes.data()),
                                         file.bytes.size()));
    // The folder is flushed once by the caller for all the files, not here for each one.
    prepareReplacement(work, NameOnDisk{file.target}, FolderFlush::kByCaller);
    targets.push_back(file.target);
    // This counts only the appended entries written so far, not those each file already held.
    written += pending.bytes.size() / IndexEntry::kLength;
    if (progress.written) {
      progress.written(written);
    }
  }
  // The appender is emptied only after every file is written. A throw earlier leaves its entries
  // in place.
  pending_ = {};
  order_.clear();
  entryCount_ = 0;
  return targets;
}

void IndexFileSet::add(char initial, std::int16_t recordNumber, std::string_view alias10) {
  const IndexEntry entry(recordNumber, alias10);
  entries_[slotFor(initial)].append(reinterpret_cast<const char*>(entry.bytes.data()),
                                    entry.bytes.size());
}

void IndexFileSet::writeDurably() const {
  for (std::size_t slot = 0; slot < entries_.size(); ++slot) {
    const std::string& bytes = entries_[slot];
    if (bytes.empty()) {
      continue;
    }
    const char initial = slot == 0 ? '\0' : static_cast<char>('A' + slot - 1);
    RecordFile file(indexFileName(initial), IndexEntry::kLength, OpenMode::kCreateFresh);
    file.writeAt(0, std::span<const std::uint8_t>(
                        reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    // Each file reaches the disk before the next is made. The single directory flush after the
    // loop makes their names durable.
    file.flush();
    file.close();
  }
  flushDirectory();
}

std::string indexWorkFileName(const std::string& name) {
  return name + ".NEW";
}

bool isIndexWorkFileName(std::string_view name) {
  constexpr std::string_view kWorkEnding = ".NEW";
  return name.ends_with(kWorkEnding) &&
         isDoorIndexFileName(name.substr(0, name.size() - kWorkEnding.size()));
}

bool isDoorIndexFileName(std::string_view name) {
  // '\0' gives the bare "AMINDEX".
  if (equalIgnoringCase(name, indexFileName('\0'))) {
    return true;
  }
  for (char initial = 'A'; initial <= 'Z'; ++initial) {
    if (equalIgnoringCase(name, indexFileName(initial))) {
      return true;
    }
  }
  return false;
}

bool isIndexFileName(std::string_view name) {
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  // This is an 8.3 shape check. "AMINDEX.A.NEW" fails because its extension holds a dot, and
  // "amindex-backup" fails because its base has 14 characters.
  if (base.size() > 8 || extension.size() > 3 || extension.find('.') != std::string_view::npos) {
    return false;
  }
  const std::string_view prefix = kIndexFilePrefix;
  // The base must be at least the 7 prefix characters long and begin with them in any case, so
  // "AMINDEX1" passes.
  return base.size() >= prefix.size() && equalIgnoringCase(base.substr(0, prefix.size()), prefix);
}

int deleteIndexFiles() {
  return deleteFilesMatching(isIndexFileName);
}

}  // namespace amorada
