// A file of fixed-length records, counted from 1: read and written whole with pread and pwrite,
// locked against the door with non-blocking open-file-description locks (a lock held
// elsewhere fails at once). A record lock is only good while the name still leads to the open
// file: isStillNamed tells.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "shared/file_error.h"

namespace amorada {

enum class OpenMode {
  kReadWriteCreate,  // read and write, created empty if missing
  kCreateFresh,      // read and write, made anew: what stood under the name is removed first
                     // and the file is created exclusively (work files, rewritten files)
  kReadOnly,         // read only; a missing file is an error
  kReadToCopy,       // read only, for bytes that go into a file we write: the file is held to
                     // what a file we write must be (openDescriptorAsWriter)
};

// A name exactly as it stands on disk (what resolveName or RecordFile::name() gave), opened
// without being looked up again.
struct NameOnDisk {
  std::string name;
};

// A file of fixed-length records, counted from 1. Owns its descriptor.
class RecordFile {
 public:
  RecordFile(const std::string& name, std::size_t recordLength, OpenMode mode);
  RecordFile(NameOnDisk name, std::size_t recordLength, OpenMode mode);
  ~RecordFile();
  RecordFile(RecordFile&& other) noexcept;
  RecordFile& operator=(RecordFile&& other) noexcept;
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  const std::string& name() const { return name_; }  // the name on disk
  std::size_t recordLength() const { return recordLength_; }
  bool isOpen() const { return fd_ >= 0; }
  // The open descriptor, for what the platform does on this very file (prepareReplacement gives a
  // work file the door's access through it, never through its name opened again).
  int descriptor() const { return fd_; }

  std::int64_t length() const;       // file length in bytes, asked of the file each time
  std::int64_t recordCount() const;  // length / recordLength, the remainder dropped

  // Reads record k (1-based) whole into `record` (recordLength bytes). A record that the
  // file does not hold in full is an error.
  void readRecord(std::int64_t k, std::span<std::uint8_t> record) const;
  // Reads up to record.size() bytes at `offset`; returns how many were read (short at end).
  std::size_t readAt(std::int64_t offset, std::span<std::uint8_t> bytes) const;
  // The whole file as it is now, for a file read in one piece, whose format bounds its length: a
  // file longer than `mostBytes` is not read at all, and a FormatError names it and its length,
  // and `bound`, what allows no more ("1000 lines of at most 80 bytes").
  std::string readAllAtMost(std::int64_t mostBytes, std::string_view bound) const;
  // Writes record k (1-based) whole.
  void writeRecord(std::int64_t k, std::span<const std::uint8_t> record);
  // Writes bytes at a byte offset (index files append at length()).
  void writeAt(std::int64_t offset, std::span<const std::uint8_t> bytes);

  // Non-blocking locks against other processes; a conflict throws a FileError at once
  // (isLockConflict()). A record lock covers that record's bytes, a file lock every byte.
  void lockRecord(std::int64_t k);
  void unlockRecord(std::int64_t k);
  // One lock over `count` records from record `first` on.
  void lockRecords(std::int64_t first, std::int64_t count);
  void unlockRecords(std::int64_t first, std::int64_t count);
  void lockFile();
  void unlockFile();

  // True while the file's name still leads to this open file, false once another process has
  // renamed a new file over it (a lock on the old one then protects nothing).
  bool isStillNamed() const;

  // Cuts the file to `length` bytes (a repair's end of a file cut short; flush() makes it stay).
  void truncate(std::int64_t length);
  void flush();  // to disk (fdatasync)
  void close();  // releases the descriptor and with it every lock it held

 private:
  void lockRange(short type, std::int64_t start, std::int64_t length);

  std::string name_;
  std::size_t recordLength_ = 0;
  int fd_ = -1;
  // The open file's device and inode, for isStillNamed.
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
};

}  // namespace amorada
