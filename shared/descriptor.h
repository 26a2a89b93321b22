// A descriptor of one of our files, and the system calls on it that the record files, the
// durable files and the backups share. Every file is opened without following a symbolic
// link and without waiting (a FIFO or a device would hold the run for ever), and is ours only
// when it is a regular file. Each call passes the fault-injection checkpoint first.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace amorada {

// Opens `name` (as it stands on disk) with `flags`; refuses, saying what stands there, anything
// but a regular file. `opened` receives the open file's status.
int openDescriptor(const std::string& name, int flags, struct stat* opened = nullptr);

// A fresh work file: whatever stands under the name (a leftover, or a link planted there) is
// removed, and the file is made anew, exclusively, so that nothing is written through a name
// someone else prepared.
int createFreshFile(const std::string& name, int flags, struct stat* opened = nullptr);

// Closes and reports. The descriptor is -1 afterwards whatever the outcome, as with close(2)
// itself; EINTR is no failure on Linux (the descriptor is closed all the same).
void closeDescriptor(int& fd, const std::string& name);

// fsync: the file's data and metadata to disk.
void syncDescriptor(int fd, const std::string& name);

// Writes all of `size` bytes, at `offset` when `positioned`, else at the file position.
void writeAll(int fd, const std::string& name, const std::uint8_t* data, std::size_t size,
              std::int64_t offset, bool positioned);

// Owns a descriptor on the way through one function; closes silently when an error unwinds.
class Descriptor {
 public:
  Descriptor(int fd, std::string name);
  ~Descriptor();
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  const std::string& name() const { return name_; }
  void close() { closeDescriptor(fd_, name_); }  // reports a failing close

 private:
  int fd_;
  std::string name_;
};

}  // namespace amorada
