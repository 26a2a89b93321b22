// The per-letter index files that the door searches by alias: AMINDEX.A to AMINDEX.Z for the
// aliases that begin with a capital letter, AMINDEX for all others. Each is a plain run of
// 12-byte entries, a user's record number in AMAST.DAT and the alias as it stands there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shared/durable_files.h"
#include "shared/record_file.h"

namespace amorada {

class IndexEntry {
 public:
  static constexpr std::size_t kLength = 12;
  static constexpr std::size_t kAliasOffset = 2;  // the record number comes first
  static constexpr std::size_t kAliasWidth = 10;

  IndexEntry() = default;
  // `alias10` goes in byte for byte; a shorter text is filled with blanks behind it, a longer
  // one cut to its first 10 bytes (a UserRecord's alias is always 10 bytes already).
  IndexEntry(std::int16_t recordNumber, std::string_view alias10);

  std::int16_t recordNumber() const;  // 16-bit signed, little-endian
  std::string_view alias() const {
    return {reinterpret_cast<const char*>(bytes.data()) + kAliasOffset, kAliasWidth};
  }

  std::array<std::uint8_t, kLength> bytes{};
};
static_assert(sizeof(IndexEntry) == IndexEntry::kLength);

// An index file holds at most one entry per user: 32767, as the 16-bit record numbers reach.
inline constexpr std::int64_t kMostIndexFileEntries = 32767;
inline constexpr std::int64_t kMostIndexFileBytes =
    kMostIndexFileEntries * static_cast<std::int64_t>(IndexEntry::kLength);

// The bytes of an opened index file, whole. A file longer than kMostIndexFileBytes is not
// read: a FormatError names it and its length.
std::string readIndexFile(const RecordFile& file);

// "AMINDEX.A" to "AMINDEX.Z" for the capital letters; every other initial byte (lower case,
// digits, blanks, punctuation, a zero byte, bytes above 0x7F) gives "AMINDEX".
std::string indexFileName(char initial);

// Entries added behind the entries of the index files (amixcvrt): gathered in memory, then each
// index file the entries go to is written once, whole, as a work file that replaces it
// (door/index_conversion_change carries the change out). A trailing piece of a file
// shorter than an entry is no entry and is left out.
class IndexFileAppender {
 public:
  struct Progress {
    // Before a file is written: the position (from 0) of its first entry among all appended,
    // and how many entries are in the index files already.
    std::function<void(std::size_t firstEntry, std::size_t entriesWritten)> writing;
    // After a file is written: how many entries are in the index files now.
    std::function<void(std::size_t entriesWritten)> written;
  };

  void append(char initial, std::int16_t recordNumber, std::string_view alias10);

  // The same entries as work files, for a change that must be whole or not at all: for each
  // index file, the work file indexWorkFileName(its name on disk) holding the whole entries the
  // file holds now (none when it is missing) and then the new ones, flushed to disk with the
  // file's permissions, owner and group; their folder is the caller's to flush, once. Nothing
  // else is touched. Returns the index files' names
  // on disk, in the order written; each work file's guard goes into `guards` (it removes the
  // work file unless kept). A file that would hold more than kMostIndexFileEntries is refused
  // (FormatError) before any work file is made.
  std::vector<std::string> writeWorkFiles(const Progress& progress,
                                          std::vector<std::unique_ptr<WorkFileGuard>>& guards);

 private:
  // An index file as the change will write it.
  struct PlannedFile {
    std::size_t slot = 0;
    std::string target;         // the name on disk
    std::size_t heldBytes = 0;  // the whole entries it holds now
    std::string bytes;          // those, then the new ones
  };
  std::vector<PlannedFile> planFiles() const;

  struct Pending {
    std::size_t firstEntry = 0;
    std::string bytes;
  };
  // AMINDEX (slot 0) and AMINDEX.A to AMINDEX.Z (slots 1 to 26), and the slots in the order
  // of their first entry.
  std::array<Pending, 27> pending_;
  std::vector<std::size_t> order_;
  std::size_t entryCount_ = 0;
};

// A whole set of index files gathered in memory, for a rebuild: each file is then written in
// one piece instead of being opened again for every entry.
class IndexFileSet {
 public:
  // The entry goes behind the others of the file for `initial`.
  void add(char initial, std::int16_t recordNumber, std::string_view alias10);
  // Writes every file that has entries, emptied first (created when missing), each flushed to
  // disk, and then the directory. Files without entries are not made.
  void writeDurably() const;

 private:
  // The entries of AMINDEX (slot 0) and AMINDEX.A to AMINDEX.Z (slots 1 to 26).
  std::array<std::string, 27> entries_;
};

// True for the names that DOS's AMINDEX*.* matches: a name of at most 8 characters beginning with
// AMINDEX, then optionally a dot and at most 3 characters, in any case (AMINDEX, AMINDEX.A,
// AMINDEX.BAK, AMINDEX1.TXT); never a longer name such as amindex-backup-2026.tar.gz.
bool isIndexFileName(std::string_view name);

// The work file that replaces index file `name` (its name on disk) in one step: "AMINDEX.A.NEW".
std::string indexWorkFileName(const std::string& name);
// True for such a work file of one of the door's index files.
bool isIndexWorkFileName(std::string_view name);
// True for one of the 27 names indexFileName gives (AMINDEX.A to AMINDEX.Z, AMINDEX), in any
// case: a bare name, never one with a folder in it.
bool isDoorIndexFileName(std::string_view name);

// Deletes every index file: every regular file whose name isIndexFileName; directories are kept.
// Returns how many went; 0 when there was none. Any other failure throws FileError.
int deleteIndexFiles();

}  // namespace amorada
