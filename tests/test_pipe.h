// A pipe for the tests of the keyboard and the terminal: its ends close with the test.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace amorada::testing {

// A pipe whose ends close with the test.
class Pipe {
 public:
  Pipe() {
    int ends[2];
    if (::pipe(ends) != 0) {
      std::abort();
    }
    readEnd_ = ends[0];
    writeEnd_ = ends[1];
  }
  ~Pipe() {
    closeReadEnd();
    closeWriteEnd();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  int readEnd() const { return readEnd_; }
  int writeEnd() const { return writeEnd_; }
  void write(std::string_view bytes) const {
    ASSERT_EQ(::write(writeEnd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void closeWriteEnd() {
    if (writeEnd_ >= 0) {
      ::close(writeEnd_);
      writeEnd_ = -1;
    }
  }
  void closeReadEnd() {
    if (readEnd_ >= 0) {
      ::close(readEnd_);
      readEnd_ = -1;
    }
  }
  bool readable() const {
    pollfd entry{readEnd_, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0;
  }
  // Everything written so far (the write end must stay open: reads what is there now).
  std::string drain() const {
    std::string bytes;
    while (readable()) {
      char buffer[4096];
      const ssize_t count = ::read(readEnd_, buffer, sizeof buffer);
      if (count <= 0) {
        break;
      }
      bytes.append(buffer, static_cast<std::size_t>(count));
    }
    return bytes;
  }

 private:
  int readEnd_ = -1;
  int writeEnd_ = -1;
};

}  // namespace amorada::testing
