#include "door/message_store.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "shared/durable_files.h"
#include "shared/format_error.h"
#include "shared/text_file.h"
#include "shared/text_numbers.h"

namespace amorada {

bool MessageIndexEntry::isMarkedForRemoval() const {
  // The key is read up to the comma or the line end; blanks behind it do not count.
  const std::size_t end = messageKey.find_last_not_of(' ');
  return std::string_view(messageKey).substr(0, end == std::string::npos ? 0 : end + 1) ==
         "**********";
}

MessageFile::MessageFile(const std::string& name, OpenMode mode)
    : file_(name, MessageRecord::kLength, mode) {}

std::int16_t MessageFile::messageRecordCount() const {
  const std::int64_t count = file_.recordCount();
  if (count > kMostRecords) {
    throw FormatError(file_.name(), "is " + std::to_string(file_.length()) + " bytes, " +
                                        std::to_string(count) +
                                        " records; the door numbers at most 32767");
  }
  return static_cast<std::int16_t>(count);
}

std::vector<std::uint8_t> MessageFile::readMessageRecords(int first, int count) const {
  std::vector<std::uint8_t> records(static_cast<std::size_t>(std::max(count, 0)) *
                                    MessageRecord::kLength);
  // Only the whole records the store holds are read; the others stay zero bytes. The read
  // itself finds the end of the file: no size is asked for each message.
  const std::int64_t from = std::max<std::int64_t>(first, 1);
  const std::int64_t to = std::int64_t{first} + count - 1;
  if (from <= to) {
    const auto skipped = static_cast<std::size_t>(from - first) * MessageRecord::kLength;
    const auto length = static_cast<std::size_t>(to - from + 1) * MessageRecord::kLength;
    std::size_t got = file_.readAt((from - 1) * static_cast<std::int64_t>(MessageRecord::kLength),
                                   std::span<std::uint8_t>(records.data() + skipped, length));
    got -= got % MessageRecord::kLength;  // a piece of a record at the end is not a record
    std::fill(records.begin() + static_cast<std::ptrdiff_t>(skipped + got),
              records.begin() + static_cast<std::ptrdiff_t>(skipped + length), 0);
  }
  return records;
}

MessageRecord MessageFile::readMessageRecord(int n) const {
  const std::vector<std::uint8_t> bytes = readMessageRecords(n, 1);
  MessageRecord record;
  std::copy(bytes.begin(), bytes.end(), record.bytes.begin());
  return record;
}

void MessageFile::writeMessageRecords(int n, std::span<const std::uint8_t> records) {
  file_.writeAt((std::int64_t{n} - 1) * static_cast<std::int64_t>(MessageRecord::kLength), records);
}

namespace {

// Reads one record-number item of an index line from `pos`: blanks, an optional sign,
// digits, blanks, then the comma that ends it.
std::int16_t readNumberItem(std::string_view line, std::size_t& pos, std::size_t lineNumber,
                            const char* which) {
  const auto fail = [&](const std::string& problem) -> std::int16_t {
    throw FormatError(kMessageIndexName,
                      "line " + std::to_string(lineNumber) + ": " + which + " " + problem);
  };
  while (pos < line.size() && line[pos] == ' ') {
    ++pos;
  }
  if (pos == line.size()) {
    return fail("is missing (fewer than three items)");
  }
  const std::size_t start = pos;
  if (line[pos] == '-' || line[pos] == '+') {
    ++pos;
  }
  const std::size_t digits = pos;
  while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9') {
    ++pos;
  }
  const std::string_view number = line.substr(start, pos - start);
  while (pos < line.size() && line[pos] == ' ') {
    ++pos;
  }
  if (pos == digits || (pos < line.size() && line[pos] != ',')) {
    return fail("is not a number: \"" +
                std::string(line.substr(start, line.find(',', start) - start)) + "\"");
  }
  const double value = numberFromText(number);
  if (value < std::numeric_limits<std::int16_t>::min() ||
      value > std::numeric_limits<std::int16_t>::max()) {
    return fail("lies outside -32768..32767: " + std::string(number));
  }
  if (pos == line.size()) {
    fail("is not followed by a comma (fewer than three items)");
  }
  ++pos;  // the comma
  return static_cast<std::int16_t>(value);
}

// The lines of the index's text, each without its line end (CR LF or LF); empty lines at the
// end carry no entry and are left out.
std::vector<std::string_view> indexLines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    if (end < text.size() && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    start = end + 1;
  }
  while (!lines.empty() && lines.back().find_first_not_of(' ') == std::string_view::npos) {
    lines.pop_back();
  }
  return lines;
}

// The entry of line `lineNumber`; FormatError naming it when it cannot be read.
MessageIndexEntry indexEntryOf(std::string_view line, std::size_t lineNumber) {
  std::size_t pos = 0;
  MessageIndexEntry entry;
  entry.firstRecord = readNumberItem(line, pos, lineNumber, "the first record number");
  entry.lastRecord = readNumberItem(line, pos, lineNumber, "the last record number");
  while (pos < line.size() && line[pos] == ' ') {
    ++pos;
  }
  // The key runs to the next comma or the line end; a comma cannot be part of it.
  entry.messageKey = std::string(line.substr(pos, line.find(',', pos) - pos));
  return entry;
}

}  // namespace

MessageIndex parseMessageIndex(std::string_view text) {
  const std::vector<std::string_view> lines = indexLines(text);
  MessageIndex index;
  index.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    index.push_back(indexEntryOf(lines[i], i + 1));
  }
  return index;
}

MessageIndex readableIndexEntries(std::string_view text, bool& everyLine) {
  const std::vector<std::string_view> lines = indexLines(text);
  MessageIndex index;
  everyLine = true;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    try {
      index.push_back(indexEntryOf(lines[i], i + 1));
    } catch (const FormatError&) {
      everyLine = false;
    }
  }
  return index;
}

RecordFile openMessageIndex() {
  return RecordFile(kMessageIndexName, 1, OpenMode::kReadToCopy);
}

std::string readMessageIndexText(const RecordFile& indexFile) {
  return indexFile.readAllAtMost(kMostIndexBytes, std::to_string(kMostIndexLines) +
                                                      " lines of at most " +
                                                      std::to_string(kLongestIndexLine) +
                                                      " bytes that the door's index holds");
}

MessageIndex readMessageIndex(RecordFile& indexFile) {
  const std::string text = readMessageIndexText(indexFile);
  indexFile.close();
  return parseMessageIndex(text);
}

StoreScan scanMessageStore(const std::string& storeName) {
  MessageFile store(storeName);
  // Only the kind of each record is looked at; the store is read in one piece.
  const std::vector<std::uint8_t> bytes = store.readMessageRecords(1, store.messageRecordCount());
  store.close();
  return scanMessageRecords(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

StoreScan scanMessageRecords(std::string_view records) {
  const std::size_t count = records.size() / MessageRecord::kLength;
  if (count > static_cast<std::size_t>(MessageFile::kMostRecords)) {
    throw std::length_error("a message store of " + std::to_string(count) +
                            " records; the door numbers at most 32767");
  }
  StoreScan scan;
  for (std::size_t j = 0; j < count; ++j) {
    const auto n = static_cast<std::int16_t>(j + 1);
    MessageRecord record;
    std::copy_n(records.begin() + static_cast<std::ptrdiff_t>(j * MessageRecord::kLength),
                MessageRecord::kLength, record.bytes.begin());
    if (scan.index.empty()) {
      if (!record.isHeader()) {
        scan.damage = kFirstRecordNotValid;
        return scan;
      }
      scan.index.push_back({n, n, std::string(record.messageKey())});
    } else if (record.isContinuation()) {
      scan.index.back().lastRecord = n;
    } else if (record.isHeader()) {
      scan.index.push_back({n, n, std::string(record.messageKey())});
    } else {
      scan.damage = kInvalidMessageType;
      return scan;
    }
  }
  return scan;
}

std::optional<MessageIndex> rebuildMessageIndex(const std::string& storeName) {
  StoreScan scan = scanMessageStore(storeName);
  if (scan.damage != nullptr) {
    appendErrorLog(scan.damage);
    return std::nullopt;
  }
  return std::move(scan.index);
}

std::string formatMessageIndex(const MessageIndex& index) {
  std::string text;
  for (const MessageIndexEntry& entry : index) {
    text += formatNumber(entry.firstRecord);
    text += ',';
    text += formatNumber(entry.lastRecord);
    text += ',';
    // A line feed would cut the line in two and leave an index no run can read: it is written
    // as a blank, the key keeping its width.
    for (const char c : entry.messageKey) {
      text += c == '\n' ? ' ' : c;
    }
    text += "\r\n";
  }
  return text;
}

void writeMessageIndex(const MessageIndex& index) {
  writeMessageIndexText(formatMessageIndex(index));
}

void writeMessageIndexText(std::string_view text) {
  // The work file is emptied first, so nothing of an earlier run can stay behind the lines.
  RecordFile work(kMessageIndexWorkName, 1, OpenMode::kCreateFresh);
  WorkFileGuard workGuard(work.name());
  work.writeAt(0, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                text.size()));
  replaceFile(work, kMessageIndexName);
  workGuard.keep();
}

void appendErrorLog(std::string_view text) {
  appendToFile(kErrorLogName, std::string(text) + "\r\n");
}

}  // namespace amorada
