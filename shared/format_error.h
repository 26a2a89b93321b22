// A data file that the tools cannot take as it is, though every file operation succeeded:
// more records than the 16-bit record numbers reach, a malformed index line.
#pragma once

#include <stdexcept>
#include <string>

namespace amorada {

class FormatError : public std::runtime_error {
 public:
  FormatError(const std::string& file, const std::string& problem)
      : std::runtime_error(file + ": " + problem), file_(file) {}
  const std::string& file() const { return file_; }

 private:
  std::string file_;
};

}  // namespace amorada
