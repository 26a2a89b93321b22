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

std::vector<std::string> readTextLines(const std::string& name, std::size_t maxLines,
                                       std::size_t maxBytes) {
  const std::string onDisk = resolveName(name);
  Descriptor file(openDescriptor(onDisk, O_RDONLY), onDisk);
  std::vector<std::string> lines;
  std::string line;
  bool lineOpen = false;  // bytes seen since the last line end
  std::size_t taken = 0;  // bytes looked at
  checkpoint("read", onDisk);
  char buffer[8192];
  while (lines.size() < maxLines) {
    if (taken == maxBytes) {
      // One byte more tells a file that ends here from one whose lines go on.
      char next = 0;
      ssize_t more;
      do {
        more = ::read(file.get(), &next, 1);
      } while (more < 0 && errno == EINTR);
      if (more < 0) {
        throw FileError("read", onDisk, errno);
      }
      if (more > 0) {
        throw FormatError(onDisk, "its first " + std::to_string(maxLines) +
                                      " lines are not within its first " +
                                      std::to_string(maxBytes) + " bytes; not read further");
      }
      if (lineOpen) {
        lines.push_back(std::move(line));
      }
      break;
    }
    const ssize_t got = ::read(file.get(), buffer, std::min(sizeof buffer, maxBytes - taken));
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
    taken += static_cast<std::size_t>(got);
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

}  // namespace amorada
