// The per-letter index files that the door searches by alias: AMINDEX.A to AMINDEX.Z for the
// aliases that begin with a capital letter, AMINDEX for all others. Each is a plain run of
// 12-byte entries, a user's record number in AMAST.DAT and the alias as it stands there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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

// Writes one entry behind the entries of the index file for `initial`, creating the file if it
// is missing. The entry goes at (length / 12) * 12, so a trailing piece shorter than an entry
// is overwritten.
void appendIndexEntry(char initial, std::int16_t recordNumber, std::string_view alias10);

// appendIndexEntry for a long run of entries: the entries are gathered in memory and each
// index file is then opened once and written in one piece, behind the entries it holds. The
// files hold exactly what appending the entries one by one would have left in them.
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
  // Writes the gathered entries, file by file in the order of each file's first entry, and
  // forgets them. Each file's name is looked up on disk without regard to case; a missing file
  // is created. A failing file throws FileError: the files before it are written whole, the
  // ones after it untouched.
  void write(const Progress& progress = {});

 private:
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

// Deletes every index file: every regular file whose name isIndexFileName; directories are kept.
// Returns how many went; 0 when there was none. Any other failure throws FileError.
int deleteIndexFiles();

}  // namespace amorada
