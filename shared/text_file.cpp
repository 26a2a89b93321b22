#include "shared/text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "shared/descriptor.h"
#include "shared/door_names.h"
#include "shared/fault_injection.h"
#include "shared/file_error.h"
#include "shared/format_error.h"

namespace amorada {

using fault_injection::checkpoint;

namespace {

// The lines of a text file as its bytes come: a line ends at LF, a CR just before it is dropped.
struct LineCollector {
  std::vector<std::string> lines;
  std::string line;
  bool lineOpen = false;  // bytes seen since the last line end

  // Takes `bytes` until `maxLines` lines are complete.
  void take(const char* bytes, std::size_t size, std::size_t maxLines) {
    for (std::size_t i = 0; i < size && lines.size() < maxLines; ++i) {
      if (bytes[i] == '\n') {
        if (!line.empty() && line.back() == '\r') {
          line.pop_back();
        }
        lines.push_back(std::move(line));
        line.clear();
        lineOpen = false;
      } else {
        line.push_back(bytes[i]);
        lineOpen = true;
      }
    }
  }

  // The file ends: the last line needs no line end.
  void finish() {
    if (lineOpen) {
      lines.push_back(std::move(line));
    }
  }
};

// What one read at the file position gives, at most `size` bytes; a read the system interrupted
// is read again. 0 at the end of the file.
std::size_t readSome(int fd, const std::string& name, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd, buffer, size);
    if (got >= 0) {
      return static_cast<std::size_t>(got);
    }
    if (errno != EINTR) {
      throw FileError("read", name, errno);
    }
  }
}

}  // namespace

std::vector<std::string> readTextLines(const std::string& name, std::size_t maxLines,
                                       std::size_t maxBytes) {
  const std::string onDisk = resolveName(name);
  Descriptor file(openDescriptor(onDisk, O_RDONLY), onDisk);
  LineCollector collected;
  std::size_t taken = 0;  // bytes looked at
  checkpoint("read", onDisk);
  char buffer[8192];
  while (collected.lines.size() < maxLines) {
    if (taken == maxBytes) {
      // One byte more tells a file that ends here from one whose lines go on.
      char next = 0;
      if (readSome(file.get(), onDisk, &next, 1) > 0) {
        throw FormatError(onDisk, "its first " + std::to_string(maxLines) +
                                      " lines are not within its first " +
                                      std::to_string(maxBytes) + " bytes; not read further");
      }
      collected.finish();
      break;
    }
    const std::size_t got =
        readSome(file.get(), onDisk, buffer, std::min(sizeof buffer, maxBytes - taken));
    if (got == 0) {
      collected.finish();
      break;
    }
    taken += got;
    collected.take(buffer, got, maxLines);
  }
  file.close();
  return std::move(collected.lines);
}

void appendToFile(const std::string& name, std::string_view bytes) {
  const std::string onDisk = resolveName(name);
  Descriptor file(openDescriptor(onDisk, O_WRONLY | O_APPEND | O_CREAT), onDisk);
  writeAll(file.get(), onDisk, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 0,
           false);
  file.close();
}

}  // namespace amorada
