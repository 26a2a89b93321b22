// The AMAST.INX reader: any text is read entry by entry or refused with a FormatError, each
// item is as the reader promises, and the entries written out again read back the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "door/legacy_index.h"
#include "shared/format_error.h"

namespace {

void check(bool property) {
  if (!property) {
    __builtin_trap();
  }
}

// Every entry of the text, or false when the reader refuses it.
bool readAll(std::string_view text, std::vector<amorada::LegacyIndexEntry>& entries) {
  amorada::LegacyIndexReader reader(text, amorada::kLegacyIndexName);
  try {
    while (!reader.atEnd()) {
      entries.push_back(reader.next());
    }
  } catch (const amorada::FormatError&) {
    return false;
  }
  return true;
}

// An item without a double quote is written in quotes; one with a quote was read without
// them, so it holds no comma and starts with neither a blank nor a quote.
std::string written(std::string_view item) {
  return item.find('"') == std::string_view::npos ? "\"" + std::string(item) + "\""
                                                  : std::string(item);
}

void checkItem(std::string_view text, std::string_view item) {
  check(item.find_first_of("\r\n") == std::string_view::npos);
  check(item.size() <= text.size());
  // A quoted item holds no quote; an item without quotes holds no comma and no leading blank.
  if (item.find('"') != std::string_view::npos) {
    check(item.find(',') == std::string_view::npos);
    check(item.front() != ' ' && item.front() != '"');
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<amorada::LegacyIndexEntry> entries;
  if (!readAll(text, entries)) {
    return 0;
  }

  std::string again;
  for (const amorada::LegacyIndexEntry& entry : entries) {
    checkItem(text, entry.alias);
    checkItem(text, entry.third);
    again += std::to_string(entry.recordNumber) + "," + written(entry.alias) + "," +
             written(entry.third) + "\r\n";
  }
  std::vector<amorada::LegacyIndexEntry> reread;
  check(readAll(again, reread));
  check(reread.size() == entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    check(reread[i].recordNumber == entries[i].recordNumber);
    check(reread[i].alias == entries[i].alias);
    check(reread[i].third == entries[i].third);
  }
  return 0;
}
