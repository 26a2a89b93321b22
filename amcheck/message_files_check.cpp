// AMSG.DAT and AMSG.INX: the store by the message purge's own rules (record 1 a header, then
// headers and continuations only), the index lines as the purge reads them, and how the entries
// cover the store: past its end, not at a header, overlapping, or leaving records out.
#include <algorithm>
#include <cerrno>
#include <span>

#include "amcheck/checks.h"
#include "door/day_numbers.h"
#include "shared/file_error.h"
#include "shared/format_error.h"
#include "shared/record_file.h"
#include "shared/report_text.h"

namespace amorada::integrity {
namespace {

// Gives "record 5" when both ends are the same, otherwise "records 3 to 7", so a finding reads
// correctly for one record or for a run.
std::string recordRange(std::int64_t first, std::int64_t last) {
  return first == last ? "record " + std::to_string(first)
                       : "records " + std::to_string(first) + " to " + std::to_string(last);
}

// What a record of neither kind begins with, for the report.
std::string beginning(const std::string& store, std::int64_t k) {
  // Takes the first five bytes of record k, or fewer if the store ends sooner, and quotes them.
  // Callers pass only record numbers from 1 to the number of records read.
  return quoted(
      std::string_view(store).substr(static_cast<std::size_t>(k - 1) * MessageRecord::kLength, 5));
}

// The header record k of the store read, or nullptr past its end.
const char* recordAt(const std::string& store, std::int64_t k) {
  // A record counts only if all of it lies inside `store`. With the store cut to whole records,
  // every k from 1 to storeRecords gives a pointer.
  const auto offset = static_cast<std::size_t>(k - 1) * MessageRecord::kLength;
  return k >= 1 && offset + MessageRecord::kLength <= store.size() ? store.data() + offset
                                                                   : nullptr;
}

// The header's ten date bytes start at offset 70. Callers test them with dateProblem before they
// use them as a date.
std::string_view dateOf(const char* header) {
  return {header + 70, 10};
}

// Reads at most kMostRecords whole records of AMSG.DAT into `store`. It puts one letter per record
// into files.kinds, at index k-1 for record k: 'H' for a header, 'C' for a continuation, '?' for
// neither. Then it reports a trailing piece, an oversized store, or the first record the purge's
// scan rejects. checkIndexLines and countMessages rely on `store` and `kinds` matching one to one.
void checkStore(const DirectoryEntry& entry, MessageFiles& files, std::string& store,
                Report& report) {
  const RecordFile file(NameOnDisk{entry.name}, MessageRecord::kLength, OpenMode::kReadOnly);
  const std::int64_t length = file.length();
  const std::int64_t records = length / static_cast<std::int64_t>(MessageRecord::kLength);
  // For example, a length of three records plus 7 bytes gives 3 records and a fragment of 7. The
  // fragment is never read into `store`.
  if (const std::int64_t fragment = length % static_cast<std::int64_t>(MessageRecord::kLength)) {
    report.add(FindingCode::kStorePiece, kMessageStoreName,
               "ends in a piece of " + std::to_string(fragment) + " bytes after record " +
                   std::to_string(records) +
                   ", shorter than a record: the door and amaint never read it");
  }
  if (records > MessageFile::kMostRecords) {
    files.storeTooLarge = true;
    report.add(FindingCode::kStoreTooLarge, kMessageStoreName,
               "holds " + std::to_string(records) +
                   " records; the door numbers at most 32767, and amaint's "
                   "message purge refuses the store (status 65). The first "
                   "32767 are checked");
  }
  // Only the capped number of records is read and classified. Every later check sees at most
  // kMostRecords records.
  files.storeRecords = std::min(records, MessageFile::kMostRecords);
  store.resize(static_cast<std::size_t>(files.storeRecords) * MessageRecord::kLength);
  // A short read means the file shrank after length() was taken. Going on would leave zero-filled
  // records that the file does not hold.
  if (file.readAt(0, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(store.data()),
                                             store.size())) != store.size()) {
    throw FileError("read", entry.name, ENODATA, "the file became shorter while it was read");
  }
  long neither = 0;
  for (std::int64_t k = 1; k <= files.storeRecords; ++k) {
    MessageRecord record;
    std::copy_n(recordAt(store, k), MessageRecord::kLength, record.bytes.begin());
    // A record that passes isHeader is counted as a header even if it would also pass
    // isContinuation.
    const char kind = record.isHeader() ? 'H' : record.isContinuation() ? 'C' : '?';
    files.kinds += kind;
    neither += kind == '?';
  }

  // The verdict of the purge's own scan, which stops at the first record it cannot take.
  if (files.storeTooLarge) {
    // The purge refuses an oversized store outright, so its scan verdict would add nothing.
    return;
  }
  // damage stays null when the scan takes every record. Otherwise it names the purge's message for
  // the record it stopped at.
  const StoreScan scan = scanMessageRecords(store);
  if (scan.damage == nullptr) {
    return;
  }
  // Compared as texts: each file may hold its own copy of the constant's characters.
  const bool firstRecord = std::string_view(scan.damage) == kFirstRecordNotValid;
  // If the scan stopped after record 1, the bad record comes right after the last entry the scan
  // built. For example, if that entry ends at record 40, the bad record is 41.
  const std::int64_t bad = firstRecord ? 1 : std::int64_t{scan.index.back().lastRecord} + 1;
  std::string problem =
      firstRecord ? "record 1 is not a message header (it begins " + beginning(store, 1) + ")"
                  : "record " + std::to_string(bad) + " begins " + beginning(store, bad) +
                        ", neither a message header (00000) nor a continuation (11111)";
  problem +=
      ": the store is damaged, and amaint's scan of it stops there with " + quoted(scan.damage);
  // A bad record after record 1 is itself of neither kind, so the total is added only when other
  // such records exist, for example "(3 records in all are of neither kind)". Record 1 can fail by
  // being a continuation, so there any count of neither is worth telling.
  if (neither > (firstRecord ? 0 : 1)) {
    problem +=
        " (" + plural(neither, "record in all is", "records in all are") + " of neither kind)";
  }
  report.add(FindingCode::kStoreDamaged, kMessageStoreName, problem);
}

// The records from `first` to `end` that index line `line` takes in, each marked in `owner` with
// the first line that takes it in: a record another line takes in too, a header of another
// message.
void takeInRecords(std::size_t line, std::int64_t first, std::int64_t end,
                   const MessageFiles& files, std::vector<std::size_t>& owner, FindingRun& lines) {
  // `owner` is indexed by record number, and 0 means no line yet. `end` has already been cut to
  // the store's last record.
  const std::string where = "line " + std::to_string(line);
  std::size_t overlapping = 0;
  bool otherHeader = false;
  for (std::int64_t k = first; k <= end; ++k) {
    std::size_t& covering = owner[static_cast<std::size_t>(k)];
    if (covering != 0 && covering != overlapping) {
      overlapping = covering;
      lines.add(where + ": the entry takes in " + recordRange(k, k) + ", which line " +
                std::to_string(covering) + " takes in too");
    } else if (covering == 0) {
      covering = line;
    }
    // The header at `first` belongs to this line. Only a later header inside the range means the
    // entry swallows another message, and that is told once per line.
    if (k > first && !otherHeader && files.kinds[static_cast<std::size_t>(k - 1)] == 'H') {
      otherHeader = true;
      lines.add(where + ": the entry takes in the header of another message at record " +
                std::to_string(k));
    }
  }
}

// The runs of records of AMSG.DAT's `count` that no index line takes in (`owner`).
void reportRecordsNotIndexed(const std::vector<std::size_t>& owner, std::int64_t count,
                             Report& report) {
  FindingRun uncovered(report, FindingCode::kRecordsNotIndexed, kMessageStoreName);
  // Walks the records, jumps over whole runs that no line holds, and gives one finding per run.
  // For example, unowned records 4, 5, 6 and 9 give "records 4 to 6 are" and "record 9 is".
  for (std::int64_t k = 1; k <= count;) {
    if (owner[static_cast<std::size_t>(k)] != 0) {
      ++k;
      continue;
    }
    std::int64_t last = k;
    while (last < count && owner[static_cast<std::size_t>(last + 1)] == 0) {
      ++last;
    }
    uncovered.add(recordRange(k, last) + (k == last ? " is" : " are") +
                  " in no entry of AMSG.INX: the message purge drops " +
                  (k == last ? "it" : "them"));
    k = last + 1;
  }
  uncovered.finish("runs of records in no entry");
}

// The checks on each line run in order. A reversed range, a range below 1, or a range starting
// past the store ends that line's checks. A range that only runs past the end is reported and then
// checked as far as the store reaches.
void checkIndexLines(const MessageIndex& index, const MessageFiles& files, const std::string& store,
                     Report& report) {
  const std::int64_t count = files.storeRecords;
  FindingRun lines(report, FindingCode::kMessageIndexMismatch, kMessageIndexName);
  FindingRun badDates(report, FindingCode::kMessageDateNotADate, kMessageIndexName);
  // Slot 0 is unused, so records 1 to count index the vector directly.
  std::vector<std::size_t> owner(static_cast<std::size_t>(count) + 1, 0);  // line covering it
  for (std::size_t i = 0; i < index.size(); ++i) {
    const MessageIndexEntry& entry = index[i];
    const std::size_t line = i + 1;
    const std::string where = "line " + std::to_string(line);
    const std::int64_t first = entry.firstRecord;
    const std::int64_t last = entry.lastRecord;
    if (last < first) {
      lines.add(where + ": the entry ends (record " + std::to_string(last) +
                ") before it begins (record " + std::to_string(first) + ")");
      continue;
    }
    if (first < 1) {
      lines.add(where + ": " + recordRange(first, last) + ": no store has a record below 1");
      continue;
    }
    if (first > count) {
      lines.add(where + ": " + recordRange(first, last) + (first == last ? " lies" : " lie") +
                " past the end of AMSG.DAT (" + std::to_string(count) + " records)");
      continue;
    }
    if (last > count) {
      lines.add(where + ": " + recordRange(first, last) + " run past the end of AMSG.DAT (" +
                std::to_string(count) + " records)");
    }
    // At this point 1 <= first <= count, so the kinds lookup is in range.
    const char kind = files.kinds[static_cast<std::size_t>(first - 1)];
    if (kind != 'H') {
      lines.add(where + ": record " + std::to_string(first) +
                ", where the entry begins, is not a message header (it begins " +
                beginning(store, first) + ")");
    } else if (const auto problem = dateProblem(dateOf(recordAt(store, first)))) {
      badDates.add(where + " (key " + quoted(entry.messageKey) + "): the header's date " +
                   quoted(dateOf(recordAt(store, first))) + " " + *problem);
    }
    takeInRecords(line, first, std::min(last, count), files, owner, lines);
  }
  lines.finish("index lines that do not match AMSG.DAT");
  badDates.finish("messages with such a date");
  reportRecordsNotIndexed(owner, count, report);
}

// With a parsed index, every line counts as a message, and marked lines are counted too. Dates
// come only from lines that start at a header inside the store. Without an index, each header
// record in the store is one message.
void countMessages(const MessageFiles& files, const std::string& store, Report& report) {
  std::vector<std::int64_t> headers;
  if (files.index) {
    for (const MessageIndexEntry& entry : *files.index) {
      ++report.messages.total;
      report.messages.markedForRemoval += entry.isMarkedForRemoval();
      if (entry.firstRecord >= 1 && entry.firstRecord <= files.storeRecords &&
          files.kinds[static_cast<std::size_t>(entry.firstRecord - 1)] == 'H') {
        headers.push_back(entry.firstRecord);
      }
    }
  } else {
    for (std::int64_t k = 1; k <= files.storeRecords; ++k) {
      if (files.kinds[static_cast<std::size_t>(k - 1)] == 'H') {
        ++report.messages.total;
        headers.push_back(k);
      }
    }
  }
  // These day values are compared only once a date text is stored, so their zero start is never
  // used as a real date. For equal days, the first date found is kept.
  float oldest = 0;
  float newest = 0;
  for (const std::int64_t k : headers) {
    const std::string_view date = dateOf(recordAt(store, k));
    if (dateProblem(date)) {
      continue;
    }
    const float day = DayNumber(date);
    if (report.messages.oldest.empty() || day < oldest) {
      oldest = day;
      report.messages.oldest = date;
    }
    if (report.messages.newest.empty() || day > newest) {
      newest = day;
      report.messages.newest = date;
    }
  }
}

}  // namespace

MessageFiles checkMessageFiles(const DoorDirectory& door, Report& report) {
  MessageFiles files;
  // `store` refers to the returned object's own record bytes, so checkStore fills files.records
  // directly.
  std::string& store = files.records;
  const DirectoryEntry* storeEntry = door.regularFile(kMessageStoreName);
  const bool storeThere = !door.spellings(kMessageStoreName).empty();
  // The store is unusable only when some spelling of its name exists but no regular file answers
  // to it. An absent store counts as an empty, usable one.
  files.storeUsable = storeEntry != nullptr || !storeThere;
  if (storeEntry != nullptr) {
    checkStore(*storeEntry, files, store, report);
  }

  files.indexPresent = !door.spellings(kMessageIndexName).empty();
  if (const DirectoryEntry* indexEntry = door.regularFile(kMessageIndexName)) {
    // A record length of 1 reads the index as plain bytes for the text parser.
    const RecordFile file(NameOnDisk{indexEntry->name}, 1, OpenMode::kReadOnly);
    try {
      files.index = parseMessageIndex(readMessageIndexText(file));
    } catch (const FormatError& malformed) {
      std::string problem = malformed.what();
      const std::string prefix = malformed.file() + ": ";
      // Removes the leading "file: " from the error text, since the finding already names
      // AMSG.INX. indexRefusal puts the name back, and the purge preview prints it.
      if (problem.starts_with(prefix)) {
        problem.erase(0, prefix.size());
      }
      files.indexRefusal = "AMSG.INX " + problem;
      report.add(FindingCode::kMessageIndexUnreadable, kMessageIndexName,
                 problem + ": amaint's message purge refuses the index (status 65)");
    }
  } else if (!files.indexPresent && files.storeRecords > 0) {
    report.add(FindingCode::kMessageIndexMissing, kMessageIndexName,
               "is missing while AMSG.DAT holds " + std::to_string(files.storeRecords) +
                   " records: the message purge does nothing without it");
  }

  if (files.index && files.storeUsable) {
    // If the index lists messages but the store is absent, that one finding replaces the
    // line-by-line checks, which would otherwise report every line as lying past the end.
    if (!storeThere && !files.index->empty()) {
      report.add(
          FindingCode::kStoreMissing, kMessageStoreName,
          "is missing while AMSG.INX lists " + std::to_string(files.index->size()) + " messages");
    } else {
      checkIndexLines(*files.index, files, store, report);
    }
  }
  // Runs in every case. It falls back to the store's headers when the index could not be parsed.
  countMessages(files, store, report);
  return files;
}

}  // namespace amorada::integrity
