#include "shared/file_services.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

namespace amorada {

namespace {

// Test hook state: the armed operation number, its errno, and the operations counted since
// the hook was last set. The programs are single-threaded, so plain statics will do.
long armedOperation = 0;
int armedError = 0;
long operationCount = 0;
std::optional<fault_injection::InjectedFailure> injected;

// Every file operation of this module passes here first, so a test can make any one of them
// fail exactly as the system would have made it fail.
void checkpoint(const char* operation, const std::string& file) {
  ++operationCount;
  if (armedOperation > 0 && operationCount == armedOperation) {
    injected = fault_injection::InjectedFailure{operation, file};
    throw FileError(operation, file, armedError);
  }
}

std::string describe(const std::string& operation, const std::string& file,
                     const std::string& detail) {
  return operation + " " + file + ": " + detail;
}

char foldCase(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// "sub/AMAST.DAT" -> {"sub/", "AMAST.DAT"}; "AMAST.DAT" -> {"", "AMAST.DAT"}.
std::pair<std::string, std::string> splitName(const std::string& name) {
  const auto slash = name.rfind('/');
  if (slash == std::string::npos) {
    return {"", name};
  }
  return {name.substr(0, slash + 1), name.substr(slash + 1)};
}

// The directory to open for a directory part as splitName gives it.
std::string directoryOf(const std::string& dirPart) {
  if (dirPart.empty()) {
    return ".";
  }
  if (dirPart.size() == 1) {
    return dirPart;  // "/"
  }
  return dirPart.substr(0, dirPart.size() - 1);
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The names in a directory, "." and ".." left out.
std::vector<std::string> listDirectory(const std::string& directory) {
  checkpoint("scan", directory);
  std::unique_ptr<DIR, DirCloser> dir(::opendir(directory.c_str()));
  if (!dir) {
    throw FileError("scan", directory, errno);
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) {
        throw FileError("scan", directory, errno);
      }
      break;
    }
    const std::string_view entryName = entry->d_name;
    if (entryName != "." && entryName != "..") {
      names.emplace_back(entryName);
    }
  }
  return names;
}

struct Resolution {
  std::string name;
  bool exists = false;
};

Resolution resolve(const std::string& name) {
  const auto [dirPart, base] = splitName(name);
  if (base.empty()) {
    return {name, false};
  }
  checkpoint("stat", name);
  struct stat status {};
  // lstat: a name that is there, even as a dangling link, is the name on disk.
  if (::lstat(name.c_str(), &status) == 0) {
    return {name, true};
  }
  if (errno != ENOENT && errno != ENOTDIR) {
    throw FileError("stat", name, errno);
  }

  std::vector<std::string> entries;
  try {
    entries = listDirectory(directoryOf(dirPart));
  } catch (const FileError& error) {
    if (error.error() == ENOENT || error.error() == ENOTDIR) {
      return {name, false};  // no such directory: opening the name will say so
    }
    throw;
  }
  std::vector<std::string> matches;
  for (const auto& entry : entries) {
    if (entry == base) {
      return {name, true};  // appeared since the lstat
    }
    if (equalIgnoringCase(entry, base)) {
      matches.push_back(entry);
    }
  }
  if (matches.empty()) {
    return {name, false};
  }
  if (matches.size() == 1) {
    return {dirPart + matches.front(), true};
  }
  std::sort(matches.begin(), matches.end());
  std::string list;
  for (const auto& match : matches) {
    list += (list.empty() ? "" : ", ") + dirPart + match;
  }
  throw FileError("resolve", name, EEXIST, "several files match: " + list);
}

std::string kindOf(mode_t mode) {
  if (S_ISLNK(mode)) {
    return "a symbolic link";
  }
  if (S_ISDIR(mode)) {
    return "a directory";
  }
  if (S_ISFIFO(mode)) {
    return "a FIFO";
  }
  if (S_ISSOCK(mode)) {
    return "a socket";
  }
  if (S_ISCHR(mode) || S_ISBLK(mode)) {
    return "a device";
  }
  return S_ISREG(mode) ? "a regular file" : "not a file";
}

// What stands under a name that is not a regular file, for the report; "" for a regular file
// or none at all.
std::string irregularKind(const std::string& name) {
  struct stat status {};
  if (::lstat(name.c_str(), &status) != 0 || S_ISREG(status.st_mode)) {
    return "";
  }
  return kindOf(status.st_mode);
}

[[noreturn]] void refuseIrregular(const std::string& operation, const std::string& name,
                                  const std::string& kind) {
  const int error = kind == "a symbolic link" ? ELOOP : kind == "a directory" ? EISDIR : EINVAL;
  throw FileError(operation, name, error,
                  "is " + kind +
                      ", not a regular file; the door's files are never used through "
                      "links or special files");
}

// Every file is opened without following a symbolic link and without waiting (a FIFO or a
// device would hold the run for ever), and is ours only when it is a regular file. O_NONBLOCK
// changes nothing for a regular file, so it stays set.
int openDescriptor(const std::string& name, int flags, struct stat* opened = nullptr) {
  checkpoint("open", name);
  int fd;
  do {
    fd = ::open(name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0664);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    // ELOOP for a link, EISDIR for a directory opened to write, ENXIO for a FIFO without a
    // reader, EEXIST for anything standing where a new file is made: say what stands there.
    if (const std::string kind = irregularKind(name); !kind.empty() && error != ENOENT) {
      refuseIrregular("open", name, kind);
    }
    throw FileError("open", name, error);
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    const int error = errno;
    ::close(fd);
    throw FileError("open", name, error);
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(fd);
    refuseIrregular("open", name, kindOf(status.st_mode));
  }
  if (opened != nullptr) {
    *opened = status;
  }
  return fd;
}

// A fresh work file: whatever stands under the name (a leftover, or a link planted there) is
// removed, and the file is made anew, exclusively, so that nothing is written through a name
// someone else prepared.
int createFreshFile(const std::string& name, int flags, struct stat* opened = nullptr) {
  checkpoint("delete", name);
  if (::unlink(name.c_str()) != 0 && errno != ENOENT) {
    if (const std::string kind = irregularKind(name); !kind.empty()) {
      refuseIrregular("open", name, kind);  // a directory: not ours to remove
    }
    throw FileError("delete", name, errno);
  }
  return openDescriptor(name, flags | O_CREAT | O_EXCL, opened);
}

// Closes and reports. The descriptor is gone afterwards whatever the outcome, as with close(2)
// itself; EINTR is no failure on Linux (the descriptor is closed all the same).
void closeDescriptor(int& fd, const std::string& name) {
  const int result = ::close(std::exchange(fd, -1));
  const int error = errno;
  checkpoint("close", name);
  if (result != 0 && error != EINTR) {
    throw FileError("close", name, error);
  }
}

// Owns a descriptor on the way through one function; closes silently when an error unwinds.
class Descriptor {
 public:
  Descriptor(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  ~Descriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  void close() { closeDescriptor(fd_, name_); }

 private:
  int fd_;
  std::string name_;
};

void syncDescriptor(int fd, const std::string& name) {
  checkpoint("flush", name);
  if (::fsync(fd) != 0) {
    throw FileError("flush", name, errno);
  }
}

void writeAll(int fd, const std::string& name, const std::uint8_t* data, std::size_t size,
              std::int64_t offset, bool positioned) {
  checkpoint("write", name);
  while (size > 0) {
    const ssize_t written =
        positioned ? ::pwrite(fd, data, size, static_cast<off_t>(offset)) : ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw FileError("write", name, errno);
    }
    if (written == 0) {
      throw FileError("write", name, EIO);
    }
    data += written;
    size -= static_cast<std::size_t>(written);
    offset += written;
  }
}

void requireOffset(std::int64_t offset) {
  if (offset < 0) {
    throw std::invalid_argument("negative file offset");
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------

FileError::FileError(std::string operation, std::string file, int error)
    : FileError(std::move(operation), std::move(file), error, std::strerror(error)) {}

FileError::FileError(std::string operation, std::string file, int error, const std::string& detail)
    : std::runtime_error(describe(operation, file, detail)),
      operation_(std::move(operation)),
      file_(std::move(file)),
      error_(error) {}

bool FileError::isLockConflict() const {
  return operation_.starts_with("lock") && (error_ == EAGAIN || error_ == EACCES);
}

bool FileError::isMissingFile() const {
  return error_ == ENOENT;
}

bool FileError::isReplaced() const {
  return error_ == ESTALE;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return foldCase(x) == foldCase(y);
         });
}

std::string resolveName(const std::string& name) {
  return resolve(name).name;
}

bool fileExists(const std::string& name) {
  return resolve(name).exists;
}

std::string fileStamp(const std::string& name) {
  const Resolution found = resolve(name);
  if (!found.exists) {
    return "none";
  }
  checkpoint("stat", found.name);
  struct stat status {};
  if (::lstat(found.name.c_str(), &status) != 0) {
    if (errno == ENOENT) {
      return "none";
    }
    throw FileError("stat", found.name, errno);
  }
  return std::to_string(status.st_dev) + " " + std::to_string(status.st_ino) + " " +
         std::to_string(status.st_size) + " " + std::to_string(status.st_mtim.tv_sec) + "." +
         std::to_string(status.st_mtim.tv_nsec);
}

// ---------------------------------------------------------------------------------------------

RecordFile::RecordFile(const std::string& name, std::size_t recordLength, OpenMode mode)
    : RecordFile(NameOnDisk{resolveName(name)}, recordLength, mode) {}

RecordFile::RecordFile(NameOnDisk name, std::size_t recordLength, OpenMode mode)
    : name_(std::move(name.name)), recordLength_(recordLength) {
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
      flags = O_RDONLY;
      break;
  }
  struct stat opened {};
  fd_ = mode == OpenMode::kCreateFresh ? createFreshFile(name_, flags, &opened)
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

RecordFile::RecordFile(RecordFile&& other) noexcept
    : name_(std::move(other.name_)),
      recordLength_(other.recordLength_),
      fd_(std::exchange(other.fd_, -1)),
      device_(other.device_),
      inode_(other.inode_) {}

RecordFile& RecordFile::operator=(RecordFile&& other) noexcept {
  if (this != &other) {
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
  if (::fstat(fd_, &status) != 0) {
    throw FileError("stat", name_, errno);
  }
  return static_cast<std::int64_t>(status.st_size);
}

std::int64_t RecordFile::recordCount() const {
  return length() / static_cast<std::int64_t>(recordLength_);
}

namespace {

// Byte offset of record k (1-based) of records `length` bytes long.
std::int64_t recordOffset(std::int64_t k, std::size_t length) {
  const auto len = static_cast<std::int64_t>(length);
  if (k < 1 || k - 1 > (std::numeric_limits<std::int64_t>::max() - len) / len) {
    throw std::invalid_argument("record number out of range");
  }
  return (k - 1) * len;
}

// The bytes of `count` records, at least one (a length of 0 would lock to the end of the file).
std::int64_t recordsLength(std::int64_t count, std::size_t length) {
  const auto len = static_cast<std::int64_t>(length);
  if (count < 1 || count > std::numeric_limits<std::int64_t>::max() / len) {
    throw std::invalid_argument("record count out of range");
  }
  return count * len;
}

void requireRecordSize(std::size_t size, std::size_t recordLength) {
  if (size != recordLength) {
    throw std::invalid_argument("buffer is not one record long");
  }
}

}  // namespace

void RecordFile::readRecord(std::int64_t k, std::span<std::uint8_t> record) const {
  requireRecordSize(record.size(), recordLength_);
  if (readAt(recordOffset(k, recordLength_), record) != record.size()) {
    // The file ends inside or before this record.
    throw FileError("read", name_, ENODATA);
  }
}

std::size_t RecordFile::readAt(std::int64_t offset, std::span<std::uint8_t> bytes) const {
  requireOffset(offset);
  checkpoint("read", name_);
  std::size_t done = 0;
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

std::string RecordFile::readAll() const {
  std::string text(static_cast<std::size_t>(length()), '\0');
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

void RecordFile::lockRange(short type, std::int64_t start, std::int64_t length,
                           const char* operation) {
  checkpoint(operation, name_);
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(start);
  range.l_len = static_cast<off_t>(length);  // 0: to the end of the file and beyond
  range.l_pid = 0;                           // required for open-file-description locks
  int result;
  do {
    result = ::fcntl(fd_, F_OFD_SETLK, &range);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    throw FileError(operation, name_, errno);
  }
}

void RecordFile::lockRecord(std::int64_t k) {
  lockRecords(k, 1);
}

void RecordFile::unlockRecord(std::int64_t k) {
  unlockRecords(k, 1);
}

void RecordFile::lockRecords(std::int64_t first, std::int64_t count) {
  lockRange(F_WRLCK, recordOffset(first, recordLength_), recordsLength(count, recordLength_),
            "lock");
}

void RecordFile::unlockRecords(std::int64_t first, std::int64_t count) {
  lockRange(F_UNLCK, recordOffset(first, recordLength_), recordsLength(count, recordLength_),
            "unlock");
}

void RecordFile::lockFile() {
  lockRange(F_WRLCK, 0, 0, "lock");
}

void RecordFile::unlockFile() {
  lockRange(F_UNLCK, 0, 0, "unlock");
}

bool RecordFile::isStillNamed() const {
  checkpoint("stat", name_);
  // The open file's device and inode were taken when it was opened: they never change.
  struct stat named {};
  if (::stat(name_.c_str(), &named) != 0) {
    if (errno == ENOENT) {
      return false;
    }
    throw FileError("stat", name_, errno);
  }
  return static_cast<std::uint64_t>(named.st_dev) == device_ &&
         static_cast<std::uint64_t>(named.st_ino) == inode_;
}

void RecordFile::flush() {
  checkpoint("flush", name_);
  if (::fdatasync(fd_) != 0) {
    throw FileError("flush", name_, errno);
  }
}

void RecordFile::close() {
  if (fd_ >= 0) {
    closeDescriptor(fd_, name_);
  }
}

// ---------------------------------------------------------------------------------------------

std::vector<std::string> readTextLines(const std::string& name, std::size_t maxLines) {
  const std::string onDisk = resolveName(name);
  Descriptor file(openDescriptor(onDisk, O_RDONLY), onDisk);
  std::vector<std::string> lines;
  std::string line;
  bool lineOpen = false;  // bytes seen since the last line end
  checkpoint("read", onDisk);
  char buffer[8192];
  while (lines.size() < maxLines) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw FileError("read", onDisk, errno);
    }
    if (got == 0) {
      if (lineOpen) {
        lines.push_back(std::move(line));  // the last line needs no line end
      }
      break;
    }
    for (ssize_t i = 0; i < got && lines.size() < maxLines; ++i) {
      if (buffer[i] == '\n') {
        if (!line.empty() && line.back() == '\r') {
          line.pop_back();
        }
        lines.push_back(std::move(line));
        line.clear();
        lineOpen = false;
      } else {
        line.push_back(buffer[i]);
        lineOpen = true;
      }
    }
  }
  file.close();
  return lines;
}

void appendToFile(const std::string& name, std::string_view bytes) {
  const std::string onDisk = resolveName(name);
  Descriptor file(openDescriptor(onDisk, O_WRONLY | O_APPEND | O_CREAT), onDisk);
  writeAll(file.get(), onDisk, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 0,
           false);
  file.close();
}

void requireFolderIfPresent(const std::string& name) {
  checkpoint("stat", name);
  struct stat status {};
  if (::lstat(name.c_str(), &status) != 0) {
    if (errno == ENOENT) {
      return;
    }
    throw FileError("check", name, errno);
  }
  if (!S_ISDIR(status.st_mode)) {
    throw FileError(
        "check", name, S_ISLNK(status.st_mode) ? ELOOP : ENOTDIR,
        "is " + kindOf(status.st_mode) + ", not a folder; backups are never written through links");
  }
}

void requireRegularFiles(const std::function<bool(std::string_view name)>& matches) {
  for (const auto& entry : listDirectory(".")) {
    if (!matches(entry)) {
      continue;
    }
    checkpoint("stat", entry);
    if (const std::string kind = irregularKind(entry); !kind.empty()) {
      refuseIrregular("check", entry, kind);
    }
  }
}

int deleteFilesMatching(const std::function<bool(std::string_view name)>& matches) {
  int deleted = 0;
  for (const auto& entry : listDirectory(".")) {
    if (!matches(entry)) {
      continue;
    }
    // The kind is asked with lstat (d_type is not filled in by every file system). A symbolic
    // link is deleted itself, like a file, and what it points to is left alone; directories
    // and device, pipe or socket nodes are not the door's files and are kept.
    checkpoint("stat", entry);
    struct stat status {};
    if (::lstat(entry.c_str(), &status) != 0) {
      if (errno == ENOENT) {
        continue;  // gone since the scan
      }
      throw FileError("stat", entry, errno);
    }
    if (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) {
      continue;
    }
    checkpoint("delete", entry);
    if (::unlink(entry.c_str()) != 0) {
      if (errno == ENOENT) {
        continue;  // someone else deleted it first; it is gone all the same
      }
      throw FileError("delete", entry, errno);
    }
    ++deleted;
  }
  return deleted;
}

void removeFile(const std::string& name) {
  const std::string onDisk = resolveName(name);
  checkpoint("delete", onDisk);
  if (::unlink(onDisk.c_str()) != 0) {
    throw FileError("delete", onDisk, errno);
  }
}

namespace {

void syncDirectory(const std::string& dirPart) {
  const std::string directory = directoryOf(dirPart);
  checkpoint("open", directory);
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    throw FileError("open", directory, errno);
  }
  Descriptor dir(fd, directory);
  syncDescriptor(dir.get(), directory);
  dir.close();
}

}  // namespace

namespace {

std::vector<std::string> warnings;

std::string userName(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

std::string groupName(gid_t gid) {
  const group* entry = ::getgrgid(gid);
  return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

// The new file takes over the old one's permissions, owner and group: the door may run as
// another user and must go on reading and writing it. Taken from the old file as this program
// opened it (no link followed), never from whatever a name leads to. Where the owner may not be
// given away, the group is kept; where even that fails, a warning says what the file should have.
void keepAccessOf(const std::string& target, int workFd, const std::string& work) {
  int targetFd = -1;
  try {
    targetFd = openDescriptor(target, O_RDONLY);
  } catch (const FileError& failure) {
    if (failure.isMissingFile()) {
      return;  // nothing to take over: the work file keeps what it was created with
    }
    throw;
  }
  Descriptor old(targetFd, target);
  checkpoint("stat", target);
  struct stat status {};
  if (::fstat(old.get(), &status) != 0) {
    throw FileError("stat", target, errno);
  }
  checkpoint("chmod", work);
  if (::fchown(workFd, status.st_uid, status.st_gid) != 0) {
    if (errno != EPERM) {
      throw FileError("chown", work, errno);
    }
    if (::fchown(workFd, static_cast<uid_t>(-1), status.st_gid) != 0) {
      const int error = errno;
      if (error != EPERM) {
        throw FileError("chown", work, error);
      }
      warnings.push_back(target + " should belong to user " + userName(status.st_uid) +
                         " and group " + groupName(status.st_gid) +
                         ", but this program may not give it to them (" + std::strerror(error) +
                         "); the door may not be able to use it until it does: chown " +
                         userName(status.st_uid) + ":" + groupName(status.st_gid) + " " + target);
    }
  }
  if (::fchmod(workFd, status.st_mode & 07777) != 0) {
    throw FileError("chmod", work, errno);
  }
  old.close();
}

}  // namespace

void replaceFile(const std::string& workName, const std::string& targetName) {
  prepareReplacement(workName, targetName);
  putInPlace(workName, targetName);
}

void prepareReplacement(const std::string& workName, const std::string& targetName) {
  // Both names are settled before anything is touched, so an ambiguous target stops us here.
  const std::string work = resolveName(workName);
  const std::string target = resolveName(targetName);

  Descriptor workFile(openDescriptor(work, O_RDONLY), work);
  keepAccessOf(target, workFile.get(), work);
  syncDescriptor(workFile.get(), work);
  workFile.close();
}

void putInPlace(const std::string& workName, const std::string& targetName) {
  const std::string work = resolveName(workName);
  const std::string target = resolveName(targetName);

  // rename() swaps the directory entry in one step: the target is the old file or the new one,
  // never missing.
  checkpoint("rename", work);
  if (::rename(work.c_str(), target.c_str()) != 0) {
    throw FileError("rename", work, errno);
  }

  const std::string targetDir = splitName(target).first;
  const std::string workDir = splitName(work).first;
  syncDirectory(targetDir);
  if (directoryOf(workDir) != directoryOf(targetDir)) {
    syncDirectory(workDir);
  }
}

namespace {

// Owner and group for a file or folder made beside the door's files; where the owner may not be
// given away, the group at least. A backup is never read by the door: nothing more is tried.
void giveOwnerOf(int fd, const struct stat& like) {
  if (::fchown(fd, like.st_uid, like.st_gid) != 0) {
    [[maybe_unused]] const int groupGiven = ::fchown(fd, static_cast<uid_t>(-1), like.st_gid);
  }
}

// AMBACKUP, opened as a folder without following a link; made when missing.
int openBackupFolder(const struct stat& like) {
  checkpoint("open", kBackupFolderName);
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(kBackupFolderName, flags);
  if (fd < 0 && errno == ENOENT) {
    // Readable and searchable by whoever may read the file it first keeps.
    const mode_t mode = (like.st_mode & 0777) | ((like.st_mode & 0444) >> 2);
    if (::mkdir(kBackupFolderName, 0700) != 0 && errno != EEXIST) {
      throw FileError("make", kBackupFolderName, errno);
    }
    fd = ::open(kBackupFolderName, flags);
    if (fd >= 0) {
      giveOwnerOf(fd, like);
      (void)::fchmod(fd, mode);
      syncDirectory("");
    }
  }
  if (fd < 0) {
    const int error = errno;
    if (const std::string kind = irregularKind(kBackupFolderName);
        !kind.empty() && kind != "a directory") {
      throw FileError("open", kBackupFolderName, error == ENOTDIR ? ENOTDIR : ELOOP,
                      "is " + kind + ", not a folder; backups are never written through links");
    }
    throw FileError("open", kBackupFolderName, error);
  }
  return fd;
}

std::string upperCased(std::string name) {
  for (char& c : name) {
    c = foldCase(c);
  }
  return name;
}

}  // namespace

bool keepBackup(const std::string& name, BackupKind kind) {
  const std::string source = resolveName(name);
  int sourceFd = -1;
  try {
    sourceFd = openDescriptor(source, O_RDONLY);
  } catch (const FileError& failure) {
    if (failure.isMissingFile()) {
      return false;
    }
    throw;
  }
  Descriptor original(sourceFd, source);
  struct stat status {};
  checkpoint("stat", source);
  if (::fstat(original.get(), &status) != 0) {
    throw FileError("stat", source, errno);
  }
  Descriptor folder(openBackupFolder(status), kBackupFolderName);
  const std::string target = upperCased(splitName(source).second);
  const std::string work = target + ".NEW";
  const std::string where = std::string(kBackupFolderName) + "/";

  checkpoint("delete", where + work);
  if (::unlinkat(folder.get(), work.c_str(), 0) != 0 && errno != ENOENT) {
    throw FileError("delete", where + work, errno);
  }
  // Kept already (a run cut short linked it, and it has not changed since): rename(2) would do
  // nothing with two names of one file, and leave the second name behind.
  struct stat kept {};
  if (::fstatat(folder.get(), target.c_str(), &kept, AT_SYMLINK_NOFOLLOW) == 0 &&
      kept.st_ino == status.st_ino && kept.st_dev == status.st_dev) {
    return true;
  }
  if (kind == BackupKind::kLink) {
    checkpoint("link", where + work);
    if (::linkat(AT_FDCWD, source.c_str(), folder.get(), work.c_str(), 0) != 0) {
      throw FileError("link", where + work, errno);
    }
    // The name must still have led to the file opened above.
    struct stat linked {};
    if (::fstatat(folder.get(), work.c_str(), &linked, AT_SYMLINK_NOFOLLOW) != 0 ||
        linked.st_ino != status.st_ino || linked.st_dev != status.st_dev) {
      (void)::unlinkat(folder.get(), work.c_str(), 0);
      throw FileError("link", where + work, ESTALE, "the file changed while it was linked");
    }
  } else {
    checkpoint("open", where + work);
    const int copyFd = ::openat(folder.get(), work.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (copyFd < 0) {
      throw FileError("open", where + work, errno);
    }
    Descriptor copy(copyFd, where + work);
    WorkFileGuard unfinished(where + work);
    std::vector<std::uint8_t> buffer(1 << 20);
    std::int64_t offset = 0;
    for (;;) {
      checkpoint("read", source);
      const ssize_t got = ::pread(original.get(), buffer.data(), buffer.size(), offset);
      if (got < 0) {
        if (errno == EINTR) {
          continue;
        }
        throw FileError("read", source, errno);
      }
      if (got == 0) {
        break;
      }
      writeAll(copy.get(), where + work, buffer.data(), static_cast<std::size_t>(got), 0, false);
      offset += got;
    }
    giveOwnerOf(copy.get(), status);
    if (::fchmod(copy.get(), status.st_mode & 07777) != 0) {
      throw FileError("chmod", where + work, errno);
    }
    syncDescriptor(copy.get(), where + work);
    copy.close();
    unfinished.keep();
  }
  checkpoint("rename", where + work);
  if (::renameat(folder.get(), work.c_str(), folder.get(), target.c_str()) != 0) {
    throw FileError("rename", where + work, errno);
  }
  syncDescriptor(folder.get(), kBackupFolderName);
  folder.close();
  original.close();
  return true;
}

bool removeBackupWorkFiles(std::initializer_list<const char*> names) {
  checkpoint("open", kBackupFolderName);
  const int fd = ::open(kBackupFolderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return false;  // no folder, or none we write into: nothing of ours is in it
  }
  Descriptor folder(fd, kBackupFolderName);
  bool any = false;
  for (const char* name : names) {
    const std::string work = std::string(name) + ".NEW";
    checkpoint("delete", std::string(kBackupFolderName) + "/" + work);
    if (::unlinkat(folder.get(), work.c_str(), 0) == 0) {
      any = true;
    } else if (errno != ENOENT) {
      throw FileError("delete", std::string(kBackupFolderName) + "/" + work, errno);
    }
  }
  if (any) {
    syncDescriptor(folder.get(), kBackupFolderName);
  }
  folder.close();
  return any;
}

std::vector<std::string> takeFileWarnings() {
  return std::exchange(warnings, {});
}

void flushDirectory() {
  syncDirectory("");
}

void writeFileDurably(const std::string& name, std::string_view bytes) {
  const std::string onDisk = resolveName(name);
  Descriptor file(createFreshFile(onDisk, O_WRONLY), onDisk);
  writeAll(file.get(), onDisk, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 0,
           false);
  syncDescriptor(file.get(), onDisk);
  file.close();
  syncDirectory(splitName(onDisk).first);
}

bool removeFileDurably(const std::string& name) {
  const std::string onDisk = resolveName(name);
  checkpoint("delete", onDisk);
  if (::unlink(onDisk.c_str()) != 0) {
    if (errno == ENOENT) {
      return false;
    }
    throw FileError("delete", onDisk, errno);
  }
  syncDirectory(splitName(onDisk).first);
  return true;
}

WorkFileGuard::~WorkFileGuard() {
  if (!kept_) {
    // Unwinding from a failure already: a work file that cannot be removed now stays behind,
    // and the next run of amaint removes it before it starts.
    (void)::unlink(name_.c_str());
  }
}

// ---------------------------------------------------------------------------------------------

RunLock RunLock::take() {
  checkpoint("open", ".");
  const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    throw FileError("open", ".", errno);
  }
  RunLock lock(fd);
  checkpoint("lock", "the door directory");
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    throw FileError("lock", "the door directory", errno == EWOULDBLOCK ? EAGAIN : errno);
  }
  return lock;
}

RunLock::~RunLock() {
  if (fd_ >= 0) {
    ::close(fd_);  // closing the only descriptor of the open directory lets the lock go
  }
}

RunLock::RunLock(RunLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

RunLock& RunLock::operator=(RunLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// ---------------------------------------------------------------------------------------------

namespace fault_injection {

void failOperation(long n, int error) {
  armedOperation = n;
  armedError = error;
  operationCount = 0;
  injected.reset();
}

long operationsCounted() {
  return operationCount;
}

std::optional<InjectedFailure> injectedFailure() {
  return injected;
}

}  // namespace fault_injection

}  // namespace amorada
