#include "index_conversion/index_conversion.h"

#include <cstdio>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "door/door_files.h"
#include "door/index_conversion_change.h"
#include "door/index_files.h"
#include "door/pending_work.h"
#include "door/run_state.h"
#include "shared/exit_status.h"
#include "shared/failure_status.h"
#include "shared/file_error.h"
#include "shared/format_error.h"
#include "shared/record_file.h"
#include "shared/report_text.h"
#include "shared/run_lock.h"

#include "door/legacy_index.h"

namespace amorada {
namespace {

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

}  // namespace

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
  } catch (const std::exception& failure) {
    FailureEnd end = failureEnd("amixcvrt", activity, failure);
    report = std::move(end.line);
    if (dynamic_cast<const FormatError*>(&failure) != nullptr) {
      report += "; nothing was converted";
    }
    return end.status;
  }
}

}  // namespace amorada
