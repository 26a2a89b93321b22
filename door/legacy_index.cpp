/*
 * Parses a text list of old index entries, one per line: a record number, an alias and a third
 * item, separated by commas. Blanks may surround the items, the alias and third item may be
 * quoted, and any kind of line end is accepted. One trailing DOS end-of-file byte is dropped.
 * Callers alternate atEnd() and next(): atEnd skips blank lines, so next() starts on an item.
 * readItem moves position_ and line_ past each item and its separator. refuse throws a FormatError
 * naming the entry number and the line range from entryLine_ to line_.
 */
#include "door/legacy_index.h"

#include <string>
#include <string_view>

#include "shared/format_error.h"
#include "shared/report_text.h"

namespace amorada {
namespace {

constexpr char kDosEndOfFile = 0x1A;

// An item as it can be shown in a one-line report: at most 20 bytes, and no byte that a
// terminal would take as control.
std::string shown(std::string_view item) {
  constexpr std::size_t kLongest = 20;
  std::string text = "\"";
  text += escapedForReport(item.substr(0, kLongest));
  // For example, a 25-byte item shows its first 20 bytes, its closing quote and "...".
  text += item.size() > kLongest ? "\"..." : "\"";
  return text;
}

// A whole number with an optional sign and nothing else, within the 16-bit record numbers.
bool parseRecordNumber(std::string_view text, std::int16_t& value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  // Empty text and a sign with no digits are both refused.
  if (i == text.size()) {
    return false;
  }
  long magnitude = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return false;
    }
    magnitude = magnitude * 10 + (text[i] - '0');
    // Reading stops past 32768, so magnitude cannot overflow. The limit still lets "-32768"
    // through, while "32768" fails at the check below.
    if (magnitude > 32768) {
      return false;
    }
  }
  const long number = negative ? -magnitude : magnitude;
  if (number > 32767) {
    return false;
  }
  value = static_cast<std::int16_t>(number);
  return true;
}

// The position of the first of `Stops` in `text` from `from` on, or the text's size when there
// is none: a plain scan that compares each byte with the few stops the old index knows.
template <char... Stops>
std::size_t findAny(std::string_view text, std::size_t from) {
  // The fold expression keeps scanning while the byte differs from every stop.
  while (from < text.size() && ((text[from] != Stops) && ...)) {
    ++from;
  }
  return from;
}

const char* itemName(int item) {
  static const char* const kNames[] = {"record number", "alias", "third item"};
  // The Item's integer value indexes this table, so the table's order must follow the enumeration.
  return kNames[item];
}

}  // namespace

LegacyIndexReader::LegacyIndexReader(std::string_view text, std::string fileName)
    : text_(text), fileName_(std::move(fileName)) {
  // Only a single final 0x1A is removed. One anywhere else stays in the text.
  if (!text_.empty() && text_.back() == kDosEndOfFile) {
    text_.remove_suffix(1);
  }
}

bool LegacyIndexReader::atEnd() {
  // Lines that are empty or hold only blanks are skipped. The first other byte returns false and
  // leaves position_ on it.
  for (;;) {
    skipBlanks();
    if (position_ == text_.size()) {
      return true;
    }
    if (!atLineEnd()) {
      return false;
    }
    skipLineEnd();
  }
}

LegacyIndexEntry LegacyIndexReader::next() {
  ++entryNumber_;
  skipBlanks();
  // The entry's first line is kept so that refuse can report a range when the entry's items run
  // onto later lines.
  entryLine_ = line_;
  LegacyIndexEntry entry;
  const std::string_view recordNumber = readItem(Item::kRecordNumber);
  if (!parseRecordNumber(recordNumber, entry.recordNumber)) {
    refuse("record number " + shown(recordNumber) + " is not a whole number from -32768 to 32767");
  }
  entry.alias = readItem(Item::kAlias);
  entry.third = readItem(Item::kThird);
  return entry;
}

std::string_view LegacyIndexReader::readItem(Item item) {
  const char* const name = itemName(static_cast<int>(item));
  skipBlanks();
  if (position_ == text_.size()) {
    refuse(std::string("the file ends before its ") + name);
  }
  std::string_view value;
  // Quotes count only for the alias and the third item. A record number is always read bare.
  if (item != Item::kRecordNumber && text_[position_] == '"') {
    const std::size_t start = position_ + 1;
    const std::size_t close = findAny<'"', '\r', '\n'>(text_, start);
    // A quote must close on its own line. A CR or LF before the closing quote is refused.
    if (close == text_.size() || text_[close] != '"') {
      refuse(std::string("the quote that opens its ") + name + " is not closed on line " +
             std::to_string(line_));
    }
    value = text_.substr(start, close - start);
    position_ = close + 1;
    skipBlanks();
    // After the closing quote only blanks may come, then a comma, a line end or the end of the
    // text.
    if (position_ < text_.size() && text_[position_] != ',' && !atLineEnd()) {
      refuse(std::string("characters follow the closing quote of its ") + name + " on line " +
             std::to_string(line_));
    }
  } else if (item == Item::kRecordNumber) {
    const std::size_t end = findAny<',', ' ', '\r', '\n'>(text_, position_);
    value = text_.substr(position_, end - position_);
    position_ = end;
    skipBlanks();
    // For example, "12 34,A,B" is refused with record number "12" followed by "34".
    if (position_ < text_.size() && text_[position_] != ',' && !atLineEnd()) {
      refuse(
          "record number " + shown(value) + " is followed by " +
          shown(text_.substr(position_, findAny<',', '\r', '\n'>(text_, position_) - position_)));
    }
  } else {
    // An unquoted alias or third item keeps its inner and trailing blanks. Only leading blanks
    // were skipped.
    const std::size_t end = findAny<',', '\r', '\n'>(text_, position_);
    value = text_.substr(position_, end - position_);
    position_ = end;
  }
  if (position_ < text_.size()) {
    // A comma leads to the next item, but a comma after the third item is refused. A line end is
    // consumed and counted, so an alias that ends a line leaves the third item to the next line.
    if (text_[position_] == ',') {
      if (item == Item::kThird) {
        refuse("more than three items on line " + std::to_string(line_));
      }
      ++position_;
    } else {
      skipLineEnd();
    }
  }
  return value;
}

void LegacyIndexReader::refuse(const std::string& problem) const {
  const std::string where =
      entryLine_ == line_ ? "line " + std::to_string(entryLine_)
                          : "lines " + std::to_string(entryLine_) + "-" + std::to_string(line_);
  throw FormatError(fileName_,
                    "entry " + std::to_string(entryNumber_) + " (" + where + "): " + problem);
}

bool LegacyIndexReader::atLineEnd() const {
  return position_ < text_.size() && (text_[position_] == '\r' || text_[position_] == '\n');
}

// CR LF, a lone LF or a lone CR.
void LegacyIndexReader::skipLineEnd() {
  // This is called only with position_ on a CR or LF, as every caller has checked.
  if (text_[position_] == '\r') {
    ++position_;
    if (position_ < text_.size() && text_[position_] == '\n') {
      ++position_;
    }
  } else {
    ++position_;
  }
  ++line_;
}

void LegacyIndexReader::skipBlanks() {
  // Only spaces are skipped. A tab is part of an item.
  while (position_ < text_.size() && text_[position_] == ' ') {
    ++position_;
  }
}

}  // namespace amorada
