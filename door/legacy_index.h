// AMAST.INX, the single user index of the door's older releases, and its conversion into the
// per-letter index files. AMAST.INX is text: each entry is a record number, an alias and a third
// item that nobody uses, separated by commas; the third item ends at the line end. A line end
// also separates items, so an entry may run over several lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace amorada {

inline constexpr const char* kLegacyIndexName = "AMAST.INX";

// How long AMAST.INX may be: an entry per user, 32767 at most as the 16-bit record numbers
// reach, of at most 128 bytes. An entry as the door wrote it is a record number of at most 6
// characters, an alias of 10 (12 in quotes), a third item as long as a logon name (25, 27 in
// quotes), two commas and CR LF: 49 bytes. A longer file is not read.
inline constexpr std::int64_t kMostLegacyIndexEntries = 32767;
inline constexpr std::int64_t kLongestLegacyIndexEntry = 128;
inline constexpr std::int64_t kMostLegacyIndexBytes =
    kMostLegacyIndexEntries * kLongestLegacyIndexEntry;

// The items are views into the text the reader was given.
struct LegacyIndexEntry {
  std::int16_t recordNumber = 0;
  std::string_view alias;  // as written, of any length; the index entry takes its first 10 bytes
  std::string_view third;  // read and not used
};

// Reads the entries of AMAST.INX's text one by one. An item's leading blanks are dropped; an
// item that starts with a double quote is everything up to the next double quote on that line,
// commas and blanks included; any other text item runs to the next comma or line end, and a
// record number to the next comma, blank or line end. Lines that hold nothing but blanks
// between entries are skipped; a DOS end-of-file mark (0x1A) as the last byte is not text.
//
// Anything else is refused with a FormatError naming the entry (its number and line), so that
// nothing is converted from a file we do not understand: a record number that is not a whole
// number from -32768 to 32767, an entry cut short by the end of the file, a quote that is not
// closed on its line, characters between a closing quote and the next comma or line end, more
// than three items on a line.
class LegacyIndexReader {
 public:
  // `fileName` names the file in the reports. The text must outlive the entries read from it.
  LegacyIndexReader(std::string_view text, std::string fileName);

  // True when only blank lines remain.
  bool atEnd();
  // The next entry; call only when atEnd() is false.
  LegacyIndexEntry next();

 private:
  enum class Item { kRecordNumber, kAlias, kThird };
  // Reads one item and the comma or line end behind it.
  std::string_view readItem(Item item);
  [[noreturn]] void refuse(const std::string& problem) const;
  bool atLineEnd() const;
  void skipLineEnd();
  void skipBlanks();

  std::string_view text_;
  std::string fileName_;
  std::size_t position_ = 0;
  long entryNumber_ = 0;  // the entry being read, counted from 1
  long line_ = 1;         // the line of position_, counted from 1
  long entryLine_ = 1;    // the line on which that entry starts
};

}  // namespace amorada
