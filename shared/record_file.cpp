/*
 * Implements RecordFile over a POSIX descriptor. The constructors pick open flags from OpenMode
 * and keep the opened file's device and inode. Reads and writes go through pread and writeAll at
 * byte offsets derived from 1-based record numbers, with overflow checks. Locks are non-blocking
 * open-file-description fcntl locks over those same byte ranges. A fault_injection checkpoint
 * names the operation before stat, read, lock, flush and truncate, and failures become FileError
 * carrying the operation and the name.
 */
#include "shared/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <stdexcept>
#include <utility>

#include "shared/descriptor.h"
#include "shared/door_names.h"
#include "shared/fault_injection.h"
#include "shared/format_error.h"

namespace amorada {

using fault_injection::checkpoint;

namespace {

// A negative offset is refused before any system call is made.
void requireOffset(std::int64_t offset) {
  if (offset < 0) {
    throw std::invalid_argument("negative file offset");
  }
}

// Byte offset of record k (1-based) of records `length` bytes long.
std::int64_t recordOffset(std::int64_t k, std::size_t length) {
  const auto len = static_cast<std::int64_t>(length);
  // The bound keeps (k-1)*len + len within int64, so the record's end is representable as well as
  // its start. For example, k=3 with 128-byte records gives offset 256.
  if (k < 1 || k - 1 > (std::numeric_limits<std::int64_t>::max() - len) / len) {
    throw std::invalid_argument("record number out of range");
  }
  return (k - 1) * len;
}

// The bytes of `count` records, at least one (a length of 0 would lock to the end of the file).
std::int64_t recordsLength(std::int64_t count, std::size_t length) {
  const auto len = static_cast<std::int64_t>(length);
  // Checking against max/len keeps count*len from overflowing. For example, 4 records of 128 bytes
  // give 512.
  if (count < 1 || count > std::numeric_limits<std::int64_t>::max() / len) {
    throw std::invalid_argument("record count out of range");
  }
  return count * len;
}

void requireRecordSize(std::size_t size, std::size_t recordLength) {
  // The span must match exactly: a shorter one would leave part of the record out, and a longer
  // one would reach into the next record.
  if (size != recordLength) {
    throw std::invalid_argument("buffer is not one record long");
  }
}

}  // namespace

RecordFile::RecordFile(const std::string& name, std::size_t recordLength, OpenMode mode)
    : RecordFile(NameOnDisk{resolveName(name)}, recordLength, mode) {}

RecordFile::RecordFile(NameOnDisk name, std::size_t recordLength, OpenMode mode)
    : name_(std::move(name.name)), recordLength_(recordLength) {
  // Zero is refused before anything is opened, because recordOffset, recordsLength and recordCount
  // all divide by this length.
  if (recordLength == 0) {
    throw std::invalid_argument("record length 0");
  }
  int flags = O_RDONLY;
  switch (mode) {
    case OpenMode::kReadWriteCreate:
      flags = O_RDWR | O_CREAT;
      break;
    case OpenMode::kCreateFresh:
      flags = O_RDWR;
      break;
    case OpenMode::kReadOnly:
    case OpenMode::kReadToCopy:
      flags = O_RDONLY;
      break;
  }
  struct stat opened {};
  // device_ and inode_ come from the stat taken by the opener, so isStillNamed compares against
  // the file actually opened, not one looked up again by name.
  fd_ = mode == OpenMode::kCreateFresh  ? createFreshFile(name_, flags, &opened)
        : mode == OpenMode::kReadToCopy ? openDescriptorAsWriter(name_, flags, &opened)
                                        : openDescriptor(name_, flags, &opened);
  device_ = static_cast<std::uint64_t>(opened.st_dev);
  inode_ = static_cast<std::uint64_t>(opened.st_ino);
}

RecordFile::~RecordFile() {
  // Nothing can be reported from here; callers that care about close errors call close().
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

// The moved-from object is left with fd_ -1, so its destructor does not close the descriptor now
// owned here.
RecordFile::RecordFile(RecordFile&& other) noexcept
    : name_(std::move(other.name_)),
      recordLength_(other.recordLength_),
      fd_(std::exchange(other.fd_, -1)),
      device_(other.device_),
      inode_(other.inode_) {}

RecordFile& RecordFile::operator=(RecordFile&& other) noexcept {
  if (this != &other) {
    // The descriptor held until now is closed, and its locks with it, before the other's is taken.
    // Self-assignment is skipped so the descriptor is not closed under itself.
    if (fd_ >= 0) {
      ::close(fd_);
    }
    name_ = std::move(other.name_);
    recordLength_ = other.recordLength_;
    fd_ = std::exchange(other.fd_, -1);
    device_ = other.device_;
    inode_ = other.inode_;
  }
  return *this;
}

std::int64_t RecordFile::length() const {
  checkpoint("stat", name_);
  struct stat status {};
  // fstat asks the descriptor, not the name, so this is the length of the open file even after a
  // rename over its name.
  if (::fstat(fd_, &status) != 0) {
    throw FileError("stat", name_, errno);
  }
  return static_cast<std::int64_t>(status.st_size);
}

std::int64_t RecordFile::recordCount() const {
  // For example, 1000 bytes of 128-byte records gives 7; the last 104 bytes are not counted.
  return length() / static_cast<std::int64_t>(recordLength_);
}

void RecordFile::readRecord(std::int64_t k, std::span<std::uint8_t> record) const {
  requireRecordSize(record.size(), recordLength_);
  // readAt comes back short only at the end of the file, so a short count means the file ends
  // before this record's last byte.
  if (readAt(recordOffset(k, recordLength_), record) != record.size()) {
    // The file ends inside or before this record.
    throw FileError("read", name_, ENODATA);
  }
}

std::size_t RecordFile::readAt(std::int64_t offset, std::span<std::uint8_t> bytes) const {
  requireOffset(offset);
  checkpoint("read", name_);
  std::size_t done = 0;
  // pread may return fewer bytes than asked, so the loop resumes at offset+done until every byte
  // has come or the file ends. EINTR is retried.
  while (done < bytes.size()) {
    const ssize_t got = ::pread(fd_, bytes.data() + done, bytes.size() - done,
                                static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw FileError("read", name_, errno);
    }
    if (got == 0) {
      break;  // end of file
    }
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::string RecordFile::readAllAtMost(std::int64_t mostBytes, std::string_view bound) const {
  const std::int64_t bytes = length();
  // For example, with mostBytes 80000, a file of 80001 bytes throws here without a single byte
  // being read.
  if (bytes > mostBytes) {
    throw FormatError(name_, "is " + std::to_string(bytes) + " bytes, more than the " +
                                 std::to_string(mostBytes) + " of " + std::string(bound) +
                                 "; not read");
  }
  // Only the length asked for is read, should the file grow meanwhile.
  std::string text(static_cast<std::size_t>(bytes), '\0');
  // If the file shrank after length() was taken, readAt returns fewer bytes and the text is cut to
  // what came.
  text.resize(readAt(
      0, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text.data()), text.size())));
  return text;
}

void RecordFile::writeRecord(std::int64_t k, std::span<const std::uint8_t> record) {
  requireRecordSize(record.size(), recordLength_);
  writeAt(recordOffset(k, recordLength_), record);
}

void RecordFile::writeAt(std::int64_t offset, std::span<const std::uint8_t> bytes) {
  requireOffset(offset);
  writeAll(fd_, name_, bytes.data(), bytes.size(), offset, true);
}

void RecordFile::lockRange(short type, std::int64_t start, std::int64_t length) {
  // A lock refused because another process holds it is a conflict; letting one go never is.
  const char* operation = type == F_UNLCK ? "unlock" : "lock";
  const fault_injection::FailureReport report =
      type == F_UNLCK ? fault_injection::plainFailure : lockFailure;
  checkpoint(operation, name_, report);
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(start);
  range.l_len = static_cast<off_t>(length);  // 0: to the end of the file and beyond
  range.l_pid = 0;                           // required for open-file-description locks
  int result;
  do {
    // F_OFD_SETLK never waits: a lock held elsewhere fails at once with EAGAIN or EACCES. Locks
    // belong to the open file description, so two RecordFiles on one file in the same process
    // conflict too.
    result = ::fcntl(fd_, F_OFD_SETLK, &range);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    throw report(operation, name_, errno);
  }
}

void RecordFile::lockRecord(std::int64_t k) {
  lockRecords(k, 1);
}

void RecordFile::unlockRecord(std::int64_t k) {
  unlockRecords(k, 1);
}

void RecordFile::lockRecords(std::int64_t first, std::int64_t count) {
  // For example, lockRecords(3, 2) with 128-byte records locks from byte 256 for 256 bytes, that
  // is, records 3 and 4.
  lockRange(F_WRLCK, recordOffset(first, recordLength_), recordsLength(count, recordLength_));
}

void RecordFile::unlockRecords(std::int64_t first, std::int64_t count) {
  lockRange(F_UNLCK, recordOffset(first, recordLength_), recordsLength(count, recordLength_));
}

void RecordFile::lockFile() {
  // Start 0 with length 0 covers the whole file, including bytes appended after the lock is taken.
  lockRange(F_WRLCK, 0, 0);
}

void RecordFile::unlockFile() {
  lockRange(F_UNLCK, 0, 0);
}

bool RecordFile::isStillNamed() const {
  checkpoint("stat", name_);
  // The open file's device and inode were taken when it was opened: they never change.
  struct stat named {};
  // The name is looked up afresh each time. A name that is gone (ENOENT) answers false, not an
  // error.
  if (::stat(name_.c_str(), &named) != 0) {
    if (errno == ENOENT) {
      return false;
    }
    throw FileError("stat", name_, errno);
  }
  // Both must match, since the same inode number can occur on different file systems.
  return static_cast<std::uint64_t>(named.st_dev) == device_ &&
         static_cast<std::uint64_t>(named.st_ino) == inode_;
}

void RecordFile::flush() {
  checkpoint("flush", name_);
  // fdatasync writes the data and the metadata needed to read it back, such as a size changed by
  // truncate.
  if (::fdatasync(fd_) != 0) {
    throw FileError("flush", name_, errno);
  }
}

void RecordFile::truncate(std::int64_t length) {
  checkpoint("truncate", name_);
  // Works through the descriptor, so it cuts the file that is open even if the name has since been
  // replaced.
  if (::ftruncate(fd_, length) != 0) {
    throw FileError("truncate", name_, errno);
  }
}

void RecordFile::close() {
  // A moved-from file holds -1 and does nothing here.
  if (fd_ >= 0) {
    closeDescriptor(fd_, name_);
  }
}

}  // namespace amorada
