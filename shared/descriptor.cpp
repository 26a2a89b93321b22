#include "shared/descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "shared/door_names.h"
#include "shared/fault_injection.h"
#include "shared/file_error.h"

namespace amorada {

using fault_injection::checkpoint;

int openDescriptor(const std::string& name, int flags, struct stat* opened) {
  checkpoint("open", name);
  int fd;
  do {
    // O_NONBLOCK changes nothing for a regular file, so it stays set.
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
    refuseIrregular("open", name, kindName(fileKindOf(status.st_mode)));
  }
  if (opened != nullptr) {
    *opened = status;
  }
  return fd;
}

int createFreshFile(const std::string& name, int flags, struct stat* opened) {
  checkpoint("delete", name);
  if (::unlink(name.c_str()) != 0 && errno != ENOENT) {
    if (const std::string kind = irregularKind(name); !kind.empty()) {
      refuseIrregular("open", name, kind);  // a directory: not ours to remove
    }
    throw FileError("delete", name, errno);
  }
  return openDescriptor(name, flags | O_CREAT | O_EXCL, opened);
}

void closeDescriptor(int& fd, const std::string& name) {
  if (fd < 0) {
    return;
  }
  const int result = ::close(std::exchange(fd, -1));
  const int error = errno;
  checkpoint("close", name);
  if (result != 0 && error != EINTR) {
    throw FileError("close", name, error);
  }
}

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

Descriptor::Descriptor(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

Descriptor::~Descriptor() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

}  // namespace amorada
