// The door's messages: the store AMSG.DAT of 80-byte records (a header record begins each
// message, continuation records follow it), its text index AMSG.INX of one line per message,
// and AMAINT's error log AMAINT.ERR.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/record_file.h"

namespace amorada {

inline constexpr const char* kMessageStoreName = "AMSG.DAT";
inline constexpr const char* kMessageWorkName = "AMSG.NEW";
inline constexpr const char* kMessageIndexName = "AMSG.INX";
inline constexpr const char* kMessageIndexWorkName = "AMSG.INX.NEW";
inline constexpr const char* kErrorLogName = "AMAINT.ERR";

class MessageRecord {
 public:
  static constexpr std::size_t kLength = 80;

  std::string_view text(std::size_t offset, std::size_t width) const {
    return {reinterpret_cast<const char*>(bytes.data()) + offset, width};
  }
  std::string_view recordKind() const { return text(0, 5); }
  std::string_view messageKey() const { return text(15, 10); }   // header records only
  std::string_view messageDate() const { return text(70, 10); }  // MM-DD-YYYY
  bool isHeader() const { return recordKind() == "00000"; }
  bool isContinuation() const { return recordKind() == "11111"; }

  std::array<std::uint8_t, kLength> bytes{};
};
static_assert(sizeof(MessageRecord) == MessageRecord::kLength);

struct MessageIndexEntry {
  std::int16_t firstRecord = 0;
  std::int16_t lastRecord = 0;
  std::string messageKey;

  // The door marks a message for removal with a key of ten asterisks.
  bool isMarkedForRemoval() const;
  bool operator==(const MessageIndexEntry&) const = default;
};

// The entries in the order of the index's lines. Their number is bounded only by the length
// of AMSG.INX (kMostIndexBytes), not by a table of the door's.
using MessageIndex = std::vector<MessageIndexEntry>;

// A store file (AMSG.DAT or AMSG.NEW) opened for record access; no sharing, no locks: the
// door must not use the message files while AMAINT works on them.
class MessageFile {
 public:
  static constexpr std::int64_t kMostRecords = 32767;

  // A missing file is created empty; kCreateFresh empties a work file.
  MessageFile(const std::string& name, OpenMode mode = OpenMode::kReadWriteCreate);

  const std::string& name() const { return file_.name(); }
  // Throws FormatError for a store of more than 32767 records.
  std::int16_t messageRecordCount() const;
  // The 80 bytes of record n. A record the store does not hold (below 1, beyond the end)
  // reads as 80 zero bytes, whatever an index line points at.
  MessageRecord readMessageRecord(int n) const;
  // Records first..first+count-1 in one read, zero bytes for those the store does not hold.
  std::vector<std::uint8_t> readMessageRecords(int first, int count) const;
  // Writes whole records from record n on, in one write.
  void writeMessageRecords(int n, std::span<const std::uint8_t> records);
  void flush() { file_.flush(); }
  void close() { file_.close(); }
  RecordFile& file() { return file_; }

 private:
  RecordFile file_;
};

// One index from the text of AMSG.INX. Lines are "first,last,key", with or without blanks
// around the numbers; the line end (CR LF or LF) ends the key. Empty lines at the end are
// ignored. A malformed line throws FormatError naming its number.
MessageIndex parseMessageIndex(std::string_view text);

// The entries of the lines of AMSG.INX's text that can be read as parseMessageIndex reads them,
// in order; `everyLine` tells whether all could. One bad line then costs only its own entry.
MessageIndex readableIndexEntries(std::string_view text, bool& everyLine);

// Opens AMSG.INX for reading: a FileError when it is missing or may not be read. This step
// alone decides whether there is an index to purge by.
RecordFile openMessageIndex();

// How long AMSG.INX may be. Each line names a message of at least one record, and the store
// holds at most 32767 records: a sound index has at most 32767 lines. A line as the door writes
// it is under 40 bytes (" 32767 , 32767 ,", the key's 10 bytes, CR LF: 28); a line is allowed
// 80, twice that and more, room for the forms without blanks, keys in quotes and anything else a
// door may write. An index longer than 32767 such lines (2.6 MB) is not the door's and is not
// read.
inline constexpr std::int64_t kMostIndexLines = 32767;
inline constexpr std::int64_t kLongestIndexLine = 80;
inline constexpr std::int64_t kMostIndexBytes = kMostIndexLines * kLongestIndexLine;

// The text of the opened AMSG.INX, whole. An index longer than kMostIndexBytes is not read: a
// FormatError names it and its length.
std::string readMessageIndexText(const RecordFile& indexFile);

// Reads the opened AMSG.INX whole (readMessageIndexText) and closes it; a malformed line or an
// index too long throws FormatError.
MessageIndex readMessageIndex(RecordFile& indexFile);

// The reason a store is damaged, as AMAINT writes it to AMAINT.ERR.
inline constexpr const char* kFirstRecordNotValid = "First Record in AMSG.DAT file is not valid";
inline constexpr const char* kInvalidMessageType = "Invalid Mesage Type";

// Builds the index of a store from its records: one entry per header record, tiling the store.
// A damaged store (record 1 not a header, a record of neither kind) gives the reason instead;
// `rebuildMessageIndex` logs it.
struct StoreScan {
  MessageIndex index;
  const char* damage = nullptr;  // kFirstRecordNotValid, kInvalidMessageType or nullptr
};
StoreScan scanMessageStore(const std::string& storeName);

// The same scan over the bytes of a store already read: whole 80-byte records, a piece
// shorter than a record at the end ignored. More than 32767 records throw std::length_error
// (messageRecordCount refuses such a store before it is read).
StoreScan scanMessageRecords(std::string_view records);

// scanMessageStore; on a damaged store the reason is appended to AMAINT.ERR and nullopt
// comes back (the caller ends the run).
std::optional<MessageIndex> rebuildMessageIndex(const std::string& storeName);

// The bytes of AMSG.INX for an index: per entry the two record numbers in the number format,
// commas, the key as it stands (a line feed in it as a blank), CR LF.
std::string formatMessageIndex(const MessageIndex& index);

// Replaces AMSG.INX by the lines of the index: written into the work file AMSG.INX.NEW, which
// then takes its place in one step.
void writeMessageIndex(const MessageIndex& index);

// Replaces AMSG.INX by `text` the same way.
void writeMessageIndexText(std::string_view text);

// Appends a line (CR LF) to AMAINT.ERR, creating it when missing.
void appendErrorLog(std::string_view text);

}  // namespace amorada
