// A descriptor of one of our files, and the system calls on it that the record files, the
// durable files and the backups share. Every file is opened without following a symbolic
// link and without waiting (a FIFO or a device would hold the run for ever), and is ours only
// when it is a regular file. Each call passes the fault-injection checkpoint first.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace amorada {

// The door's access: the owner, group and permissions of every file and folder a run makes or
// replaces, so that the door's user can go on reading and writing them whoever runs us and
// whatever the umask. Taken from AMAST.DAT (the door's own file), else from the current folder.
struct DoorAccess {
  uid_t owner = 0;
  gid_t group = 0;
  mode_t fileMode = 0600;    // the door's files: AMAST.DAT's permissions, never executable
  mode_t backupMode = 0600;  // a copy in AMBACKUP: the same, written by no one but the owner
  mode_t folderMode = 0700;  // AMBACKUP: read and search where the files may be read, no more
  std::string from;          // where it was taken from, for the warnings
};
DoorAccess doorAccess();

// What is given: a door file, a copy in AMBACKUP, AMBACKUP itself.
enum class AccessKind { kDoorFile, kBackupCopy, kBackupFolder };

// Gives an open file or folder the door's access for its kind. Where the owner may not be given
// away the group is given, which is enough when the group may read and write a door file;
// whatever else cannot be given is a warning naming `reportAs` (takeFileWarnings), never a
// failure of the run. A work file is given its access silently (`reportAs` empty): the warning
// names the file it becomes. `access` is taken (doorAccess) before the file is made, so that a
// failure to take it leaves nothing behind.
// A file system that keeps no owners or permissions (FAT and the like refuse both with EPERM, a
// FUSE one may with ENOSYS) is one warning line for the whole run, not one a file.
void giveDoorAccess(int fd, const std::string& reportAs, const DoorAccess& access,
                    AccessKind kind = AccessKind::kDoorFile);

// Whether `error` from giving the open file `fd` an owner (`changingMode` false) or a mode says
// that the file system keeps none; warnAccessNotKept is its one warning line of the run.
bool keepsNoAccess(int fd, int error, bool changingMode);
void warnAccessNotKept(int error);

// What the run could not do and the operator should know (a file that could not be given the
// door's owner, group or permissions), one line each; taken once, for standard error at the end.
std::vector<std::string> takeFileWarnings();
// Adds one line to those warnings (a line already there is not repeated).
void addFileWarning(std::string line);

// Opens `name` (as it stands on disk) with `flags`; refuses, saying what stands there, anything
// but a regular file. An open that may write a file that was there already refuses it too unless
// it is the door's alone (requireDoorsAlone: no other name but its backups, a root run's only on
// the folder owner's file), checked on the open descriptor. `opened` receives the open file's
// status.
int openDescriptor(const std::string& name, int flags, struct stat* opened = nullptr);

// The same for a file opened to read whose bytes go into a file we write (a backup's copy, a
// repair's piece taken out, a file written again from it) or that is given the door's access: it
// is held to what a file we write must be, whatever `flags`.
int openDescriptorAsWriter(const std::string& name, int flags, struct stat* opened = nullptr);

// A fresh work file: whatever stands under the name (a leftover, or a link planted there) is
// removed, and the file is made anew, exclusively, so that nothing is written through a name
// someone else prepared. It gets the door's access (doorAccess), as does a file that
// openDescriptor creates with O_CREAT.
int createFreshFile(const std::string& name, int flags, struct stat* opened = nullptr);

// Closes and reports. The descriptor is -1 afterwards whatever the outcome, as with close(2)
// itself; EINTR is no failure on Linux (the descriptor is closed all the same).
void closeDescriptor(int& fd, const std::string& name);

// fsync: the file's data and metadata to disk.
void syncDescriptor(int fd, const std::string& name);

// Writes all of `size` bytes, at `offset` when `positioned`, else at the file position.
void writeAll(int fd, const std::string& name, const std::uint8_t* data, std::size_t size,
              std::int64_t offset, bool positioned);

// Reads at `offset` what one read gives, at most `size` bytes into `data` (a read the system
// interrupted is read again); 0 at the end of the file.
std::size_t readAtMost(int fd, const std::string& name, void* data, std::size_t size,
                       std::int64_t offset);

// Reads at `offset` until `size` bytes are in `data` or the file ends: fewer only at its end.
std::size_t readAllAt(int fd, const std::string& name, void* data, std::size_t size,
                      std::int64_t offset);

// The status of the open file `fd` ("stat", naming `name`).
struct stat statusOf(int fd, const std::string& name);
// The same without a checkpoint, for a look that changes nothing and whose failure the caller
// takes as an answer: nullopt when the system tells none.
std::optional<struct stat> peekStatus(int fd);

// Gives the open file the access and modification times of `from` (a copy carries the time its
// original was last written); a file system that keeps none is no failure.
void giveTimesOf(int fd, const struct stat& from);

// Owns a descriptor on the way through one function; closes silently when an error unwinds.
// Moved, the one moved from owns none.
class Descriptor {
 public:
  Descriptor(int fd, std::string name);
  ~Descriptor();
  Descriptor(Descriptor&& other) noexcept;
  Descriptor& operator=(Descriptor&&) = delete;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  const std::string& name() const { return name_; }
  void close() { closeDescriptor(fd_, name_); }  // reports a failing close

 private:
  int fd_;
  std::string name_;
};

// The name of a user or group for a line an operator reads; the number when the system knows none.
std::string userName(uid_t uid);
std::string groupName(gid_t gid);

}  // namespace amorada
