// The small text files read and appended line by line: the configuration file, the log.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace amorada {

// Reads at most `maxLines` lines of a text file; a line ends at LF (a CR before it is
// dropped) or at the end of the file. A missing or unreadable file throws FileError. At most
// `maxBytes` bytes are read: a file whose lines go on past them throws FormatError at once,
// without reading the rest (a file of a gigabyte without a line end costs no memory).
std::vector<std::string> readTextLines(const std::string& name, std::size_t maxLines,
                                       std::size_t maxBytes);

// Appends bytes to a text file, creating it if missing.
void appendToFile(const std::string& name, std::string_view bytes);

}  // namespace amorada
