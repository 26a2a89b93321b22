// The door's files as this program sees them: fixed upper-case names in the current
// directory, found whatever their case on disk, read and written as fixed-length records,
// locked against the door with open-file-description locks, and replaced atomically.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace amorada {

// Every failing file operation throws this: what was being done, to which file, and why.
class FileError : public std::runtime_error {
 public:
  FileError(std::string operation, std::string file, int error);
  // The same, with `detail` in place of the system's text for `error` in what().
  FileError(std::string operation, std::string file, int error, const std::string& detail);

  const std::string& operation() const { return operation_; }
  const std::string& file() const { return file_; }
  int error() const { return error_; }  // errno
  // True when another process holds the lock that was asked for.
  bool isLockConflict() const;
  // True when the file (or a directory on its path) does not exist.
  bool isMissingFile() const;
  // True when the open file no longer carries its name: another process put a new file in its
  // place, so what was locked or read belongs to a file nobody will read again.
  bool isReplaced() const;

 private:
  std::string operation_;
  std::string file_;
  int error_;
};

// The name on disk for `name` (a fixed name such as "AMAST.DAT", possibly with a directory
// part, which is taken as it stands). The last component is matched without regard to case:
// the exact spelling if it exists, else the single other spelling found in the directory,
// else `name` itself (a new file is created with the name as given). Several spellings
// without the exact one are an error (FileError, EEXIST), raised before anything is written.
std::string resolveName(const std::string& name);

// True when two names are the same but for the case of their ASCII letters, as DOS compares them.
bool equalIgnoringCase(std::string_view a, std::string_view b);

// True when `name` (resolved as above) names an existing file of any kind.
bool fileExists(const std::string& name);

// What tells one state of a file from another without reading it: its device, inode, size and
// time of last modification, as one line of text; "none" when there is no such file. A write
// to the file, or another file put in its place, gives another stamp.
std::string fileStamp(const std::string& name);

enum class OpenMode {
  kReadWriteCreate,  // read and write, created empty if missing
  kCreateFresh,      // read and write, made anew: what stood under the name is removed first
                     // and the file is created exclusively (work files, rewritten files)
  kReadOnly,         // read only; a missing file is an error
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

  std::int64_t length() const;       // file length in bytes, asked of the file each time
  std::int64_t recordCount() const;  // length / recordLength, the remainder dropped

  // Reads record k (1-based) whole into `record` (recordLength bytes). A record that the
  // file does not hold in full is an error.
  void readRecord(std::int64_t k, std::span<std::uint8_t> record) const;
  // Reads up to record.size() bytes at `offset`; returns how many were read (short at end).
  std::size_t readAt(std::int64_t offset, std::span<std::uint8_t> bytes) const;
  // The whole file as it is now, for the small text files (the indexes) read in one piece.
  std::string readAll() const;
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

  void flush();  // to disk (fdatasync)
  void close();  // releases the descriptor and with it every lock it held

 private:
  void lockRange(short type, std::int64_t start, std::int64_t length, const char* operation);

  std::string name_;
  std::size_t recordLength_ = 0;
  int fd_ = -1;
  // The open file's device and inode, for isStillNamed.
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
};

// Reads at most `maxLines` lines of a text file; a line ends at LF (a CR before it is
// dropped) or at the end of the file. A missing or unreadable file throws FileError.
std::vector<std::string> readTextLines(const std::string& name, std::size_t maxLines);

// Appends bytes to a text file, creating it if missing.
void appendToFile(const std::string& name, std::string_view bytes);

// Refuses (FileError naming it and what it is) `name` when something other than a folder stands
// under it; nothing at all is fine.
void requireFolderIfPresent(const std::string& name);

// Refuses (FileError naming it and what it is) the first name in the current directory that
// `matches` and is not a regular file.
void requireRegularFiles(const std::function<bool(std::string_view name)>& matches);

// Deletes every regular file (and every symbolic link, itself) in the current directory whose
// name `matches`; directories and other special files are left alone. Returns how many were
// deleted; 0 when none match.
int deleteFilesMatching(const std::function<bool(std::string_view name)>& matches);

// Deletes one file; a missing file is an error.
void removeFile(const std::string& name);

// The folder of the door directory that keeps one generation of the files a run changes.
inline constexpr const char* kBackupFolderName = "AMBACKUP";

enum class BackupKind {
  kLink,  // the file is about to be replaced: the old one is kept as it is, by a hard link
  kCopy,  // the file is about to be changed in place: a copy of it is kept
};

// Keeps `name` as it stands now in AMBACKUP under its upper-case name, in place of the backup
// kept there before: made beside it and renamed over it, flushed to disk. AMBACKUP is made when
// missing, with the file's owner and group; it is refused when it is a link or not a folder, and
// nothing is followed inside it. A missing file keeps nothing (returns false).
bool keepBackup(const std::string& name, BackupKind kind);

// Removes the work files that an interrupted keepBackup left in AMBACKUP (NAME.NEW for each of
// `names`), without following a link. Returns whether there were any.
bool removeBackupWorkFiles(std::initializer_list<const char*> names);

// What replaceFile could not do and the operator should know (a replaced file that could not be
// given its old owner and group), one line each; taken once, for standard error at the end.
std::vector<std::string> takeFileWarnings();

// Writes a small file whole and makes it durable: the file is created or emptied, written,
// flushed to disk, and the directory is flushed, so the file is there after a power failure.
void writeFileDurably(const std::string& name, std::string_view bytes);

// Flushes the current directory, so that the files made or deleted in it stay so after a power
// failure.
void flushDirectory();

// Deletes a file, if it is there, and flushes the directory so that it stays deleted after a
// power failure. Returns false when there was no such file.
bool removeFileDurably(const std::string& name);

// A work file that a failing run must not leave behind: removed when the guard goes out of
// scope, unless keep() said it now has to stay (it took its target's place, or pending work
// that a later run finishes names it).
class WorkFileGuard {
 public:
  explicit WorkFileGuard(std::string name) : name_(std::move(name)) {}
  ~WorkFileGuard();
  WorkFileGuard(const WorkFileGuard&) = delete;
  WorkFileGuard& operator=(const WorkFileGuard&) = delete;

  void keep() { kept_ = true; }

 private:
  std::string name_;
  bool kept_ = false;
};

// The run lock of the door directory: one writing program at a time. It is a lock on the
// directory itself (flock on the current directory), so no file is made for it, none can be
// planted in its place, and the system lets it go when the process ends, however it ends.
class RunLock {
 public:
  // Takes the lock without waiting. When another process holds it: FileError with
  // isLockConflict().
  static RunLock take();
  ~RunLock();
  RunLock(RunLock&& other) noexcept;
  RunLock& operator=(RunLock&& other) noexcept;
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

 private:
  explicit RunLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// What a program that finds the run lock held says (after its name) before it ends.
inline constexpr const char* kRunLockHeld =
    "another program is working on the door's files here; try again later";

// Puts `workName` in the place of `targetName` in one step: the work file is flushed to
// disk, renamed over the target, and the directory is flushed, so the target never goes
// missing.
void replaceFile(const std::string& workName, const std::string& targetName);

// replaceFile in two steps, for a change that records pending work between them. The first
// gives the work file the target's permissions, owner and group and flushes it to disk; the
// second renames it over the target and flushes the directory, and must only follow the first.
void prepareReplacement(const std::string& workName, const std::string& targetName);
void putInPlace(const std::string& workName, const std::string& targetName);

// Test hook: makes the Nth file operation from now (1-based) fail with `error`, so tests can
// prove that every step of a rewrite leaves the files whole. 0 switches it off.
// operationsCounted() tells how many file operations ran since the last failOperation;
// injectedFailure() which operation ("open", "read", "write", "flush", "rename", "lock", ...)
// on which file was made to fail, or nullopt while the armed one has not been reached.
namespace fault_injection {
struct InjectedFailure {
  std::string operation;
  std::string file;
};
void failOperation(long n, int error);
long operationsCounted();
std::optional<InjectedFailure> injectedFailure();
}  // namespace fault_injection

}  // namespace amorada
