#include "index_conversion/legacy_index.h"

#include <cstdio>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "maintenance/door_files.h"
#include "maintenance/index_conversion_change.h"
#include "maintenance/pending_work.h"
#include "maintenance/run_state.h"
#include "shared/exit_status.h"
#include "shared/failure_status.h"
#include "shared/file_error.h"
#include "shared/format_error.h"
#include "shared/index_files.h"
#include "shared/record_file.h"
#include "shared/report_text.h"
#include "shared/run_lock.h"

namespace amorada {
namespace {

constexpr char kDosEndOfFile = 0x1A;
constexpr std::size_t kCountEvery = 100;  // entries between two draws of the loading count

// The entries of AMAST.INX as they stand behind each other in each index file they go to, by
// the file's name.
using EntriesByFile = std::map<std::string, std::string>;

// Whether a conversion of these entries was made already: each index file ends with its
// entries, whole, in the order of AMAST.INX. Then running it again (after a kill that came when
// the change was whole, or on purpose) would only list every user a second time for the door.
bool convertedAlready(const EntriesByFile& entries) {
  for (const auto& [name, added] : entries) {
    std::optional<RecordFile> file;
    try {
      file.emplace(name, IndexEntry::kLength, OpenMode::kReadOnly);
    } catch (const FileError& failure) {
      if (failure.isMissingFile()) {
        return false;
      }
      throw;
    }
    const std::string held = readIndexFile(*file);
    file->close();
    if (held.size() % IndexEntry::kLength != 0 || !held.ends_with(added)) {
      return false;
    }
  }
  return !entries.empty();
}

// An item as it can be shown in a one-line report: at most 20 bytes, and no byte that a
// terminal would take as control.
std::string shown(std::string_view item) {
  constexpr std::size_t kLongest = 20;
  std::string text = "\"";
  text += escapedForReport(item.substr(0, kLongest));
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
  if (i == text.size()) {
    return false;
  }
  long magnitude = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return false;
    }
    magnitude = magnitude * 10 + (text[i] - '0');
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
  while (from < text.size() && ((text[from] != Stops) && ...)) {
    ++from;
  }
  return from;
}

const char* itemName(int item) {
  static const char* const kNames[] = {"record number", "alias", "third item"};
  return kNames[item];
}

}  // namespace

LegacyIndexReader::LegacyIndexReader(std::string_view text, std::string fileName)
    : text_(text), fileName_(std::move(fileName)) {
  if (!text_.empty() && text_.back() == kDosEndOfFile) {
    text_.remove_suffix(1);
  }
}

bool LegacyIndexReader::atEnd() {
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
  if (item != Item::kRecordNumber && text_[position_] == '"') {
    const std::size_t start = position_ + 1;
    const std::size_t close = findAny<'"', '\r', '\n'>(text_, start);
    if (close == text_.size() || text_[close] != '"') {
      refuse(std::string("the quote that opens its ") + name + " is not closed on line " +
             std::to_string(line_));
    }
    value = text_.substr(start, close - start);
    position_ = close + 1;
    skipBlanks();
    if (position_ < text_.size() && text_[position_] != ',' && !atLineEnd()) {
      refuse(std::string("characters follow the closing quote of its ") + name + " on line " +
             std::to_string(line_));
    }
  } else if (item == Item::kRecordNumber) {
    const std::size_t end = findAny<',', ' ', '\r', '\n'>(text_, position_);
    value = text_.substr(position_, end - position_);
    position_ = end;
    skipBlanks();
    if (position_ < text_.size() && text_[position_] != ',' && !atLineEnd()) {
      refuse(
          "record number " + shown(value) + " is followed by " +
          shown(text_.substr(position_, findAny<',', '\r', '\n'>(text_, position_) - position_)));
    }
  } else {
    const std::size_t end = findAny<',', '\r', '\n'>(text_, position_);
    value = text_.substr(position_, end - position_);
    position_ = end;
  }
  if (position_ < text_.size()) {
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
  while (position_ < text_.size() && text_[position_] == ' ') {
    ++position_;
  }
}

namespace {

void showTitle(Console& console) {
  console.clearScreen();
  console.printLine("Amorada DataBase Index Conversion");
  console.printLine("                by");
  console.printLine("       Morvale Door Software");
  console.printLine("         v1.0    02/03/92");
}

// Loads and checks every entry of the old index (`text`) into `appender` and, as the index files
// hold them, into `entries`; the number loaded. The count names the entry being loaded. Loading
// runs in memory and takes moments, so the count is drawn every kCountEvery entries and for the
// last entry, loaded or refused: the screen ends as a count drawn for every entry leaves it.
std::size_t loadEntries(Console& console, const std::string& text, const std::string& fileName,
                        IndexFileAppender& appender, EntriesByFile& entries) {
  console.printAt(10, 1, "Loading Index File:");
  LegacyIndexReader reader(text, fileName);
  std::size_t loaded = 0;
  const auto showCount = [&](std::size_t entry) {
    console.moveTo(10, 20);
    console.printNumber(static_cast<long>(entry));
  };
  try {
    while (!reader.atEnd()) {
      if (loaded % kCountEvery == 0) {
        showCount(loaded + 1);
      }
      if (loaded == static_cast<std::size_t>(kMostLegacyIndexEntries)) {
        throw FormatError(fileName, "holds more than " + std::to_string(kMostLegacyIndexEntries) +
                                        " entries, one per user the door can number");
      }
      const LegacyIndexEntry entry = reader.next();
      // An empty alias has no initial; it goes with the initials that are not capital letters.
      const char initial = entry.alias.empty() ? '\0' : entry.alias.front();
      appender.append(initial, entry.recordNumber, entry.alias);
      const IndexEntry written(entry.recordNumber, entry.alias);
      entries[indexFileName(initial)].append(reinterpret_cast<const char*>(written.bytes.data()),
                                             written.bytes.size());
      ++loaded;
    }
  } catch (...) {
    showCount(loaded + 1);
    throw;
  }
  if (loaded > 0) {
    showCount(loaded);
  }
  return loaded;
}

// Each index file is written once, whole, as a work file; the count goes up by a file's entries
// when its work file is written, and the files take their places when all are. `activity` says
// what is being done, for a failure's line.
void convertCounting(Console& console, IndexFileAppender& appender, std::size_t loaded,
                     std::string& activity) {
  console.printAt(12, 1, "Converting Record :");
  convertIntoIndexFiles(
      appender, {.writing =
                     [&](std::size_t firstEntry, std::size_t) {
                       activity = "writing entry " + std::to_string(firstEntry + 1) + " of " +
                                  std::to_string(loaded) +
                                  " into the work files (no index file is changed until all "
                                  "are written)";
                     },
                 .written =
                     [&](std::size_t entriesWritten) {
                       console.moveTo(12, 20);
                       console.printNumber(static_cast<long>(entriesWritten));
                     }});
}

}  // namespace

int runIndexConversion(Console& console, std::string& report) {
  report.clear();
  std::string activity = "starting";
  try {
    showTitle(console);

    const RunLock runLock = takeRunLock();
    // What an interrupted run left is finished first, as amaint's next run finishes it. When it
    // was this conversion, it is done: converting again would add every entry a second time.
    activity = "finishing the work of an interrupted run";
    const Recovered recovered = recoverInterruptedWork("amixcvrt");
    if (!recovered.line.empty()) {
      console.printAt(7, 1, recovered.line);
    }
    if (recovered.finished == PendingWork::kIndexConversion) {
      return exit_status::kOk;
    }
    activity = "loading the old index";
    RecordFile file(kLegacyIndexName, 1, OpenMode::kReadToCopy);
    const std::string text = file.readAllAtMost(
        kMostLegacyIndexBytes, std::to_string(kMostLegacyIndexEntries) + " entries of at most " +
                                   std::to_string(kLongestLegacyIndexEntry) + " bytes");
    file.close();

    // Every entry is loaded and checked before the first index file is touched: a file we
    // cannot read whole converts nothing. The appender holds the entries in memory till then.
    IndexFileAppender appender;
    EntriesByFile entries;
    const std::size_t loaded = loadEntries(console, text, file.name(), appender, entries);

    activity = "reading the index files";
    if (convertedAlready(entries)) {
      console.printAt(12, 1,
                      "Converted already: every entry ends its index file; nothing was written");
      return exit_status::kOk;
    }
    convertCounting(console, appender, loaded, activity);
    return exit_status::kOk;
  } catch (const TryAgainLater& refused) {
    report = std::string("amixcvrt: ") + refused.what();
    return exitStatusFor(refused);
  } catch (const RunEnded& end) {
    report = end.what();
    return end.status();
  } catch (const std::exception& failure) {
    report = "amixcvrt: " + activity + ": " + failure.what();
    if (dynamic_cast<const FormatError*>(&failure) != nullptr) {
      report += "; nothing was converted";
    }
    return exitStatusFor(failure);
  }
}

}  // namespace amorada
