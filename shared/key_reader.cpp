// Decoding of the keys that arrive as bytes on a descriptor.
#include "shared/key_reader.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "shared/console.h"

namespace amorada {

namespace {

// How long the rest of an escape sequence or of a UTF-8 character may take to follow its
// first byte. A terminal sends a key's bytes together; a lone Escape has nothing behind it.
constexpr int kFollowMilliseconds = 30;

// Waits up to `milliseconds` (-1: for ever) until `fd` can be read, is at its end or fails,
// or until `wakeFd` can be read (-1: not watched).
KeyReader::Wait waitReadable(int fd, int wakeFd, int milliseconds) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(milliseconds, 0));
  for (;;) {
    int timeout = -1;
    if (milliseconds >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      timeout = static_cast<int>(std::max<long long>(left, 0));
    }
    pollfd entries[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int ready = ::poll(entries, wakeFd >= 0 ? 2 : 1, timeout);
    if (ready > 0) {
      // A wake comes first: what it asks for (a repaint) must happen before a key acts.
      return entries[1].revents != 0 && wakeFd >= 0 ? KeyReader::Wait::kWoken
                                                    : KeyReader::Wait::kKey;
    }
    if (ready == 0) {
      return KeyReader::Wait::kTimeOut;
    }
    if (errno != EINTR) {
      return KeyReader::Wait::kKey;  // the read that follows reports the failure as the end
    }
  }
}

std::string scanKey(char code) {
  return std::string{'\0', code};
}

// ESC [ n ~ (modifiers after a ';' are ignored).
std::optional<std::string> tildeKey(std::string_view parameters) {
  int number = 0;
  for (const char c : parameters.substr(0, parameters.find(';'))) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    number = number * 10 + (c - '0');
    if (number > 99) {
      return std::nullopt;
    }
  }
  switch (number) {
    case 1:
    case 7:
      return scanKey(scan_code::kHome);
    case 2:
      return scanKey(scan_code::kInsert);
    case 3:
      return scanKey(scan_code::kDelete);
    case 4:
    case 8:
      return scanKey(scan_code::kEnd);
    case 5:
      return scanKey(scan_code::kPageUp);
    case 6:
      return scanKey(scan_code::kPageDown);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return scanKey(static_cast<char>(scan_code::kF1 + (number - 11)));
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return scanKey(static_cast<char>(scan_code::kF1 + 5 + (number - 17)));
    case 23:
      return scanKey(scan_code::kF11);
    case 24:
      return scanKey(scan_code::kF12);
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> KeyReader::next(bool wait) {
  for (;;) {
    if (pending_.empty() && !fill(wait ? -1 : 0, wait)) {
      return std::nullopt;
    }
    std::size_t used = 1;
    std::optional<std::string> key = decode(used);
    pending_.erase(0, used);
    if (key) {
      return key;
    }
    // An unknown sequence was swallowed; look at what follows it.
  }
}

std::optional<std::string> KeyReader::line() {
  std::size_t end = pending_.find('\n');
  while (end == std::string::npos && !ended_) {
    fill(-1, false);
    end = pending_.find('\n');
  }
  if (end == std::string::npos && pending_.empty()) {
    return std::nullopt;
  }
  std::string text = pending_.substr(0, end);
  pending_.erase(0, end == std::string::npos ? end : end + 1);
  std::erase(text, '\r');
  return utf8ToCp437(text);
}

KeyReader::Wait KeyReader::waitForKey(int milliseconds) {
  if (!pending_.empty() || ended_) {
    return Wait::kKey;
  }
  return waitReadable(fd_, wakeFd_, milliseconds);
}

bool KeyReader::fill(int milliseconds, bool wakeable) {
  while (!ended_) {
    if (waitReadable(fd_, wakeable ? wakeFd_ : -1, milliseconds) != Wait::kKey) {
      return false;
    }
    char buffer[256];
    const ssize_t count = ::read(fd_, buffer, sizeof buffer);
    if (count > 0) {
      pending_.append(buffer, static_cast<std::size_t>(count));
      return true;
    }
    if (count == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
      ended_ = true;  // end of file, or a terminal that went away
    } else if (milliseconds == 0) {
      return false;
    }
  }
  return false;
}

std::optional<unsigned char> KeyReader::byteAt(std::size_t index) {
  while (pending_.size() <= index) {
    // The rest of a key that has begun: a wake does not cut it in two.
    if (!fill(kFollowMilliseconds, false)) {
      return std::nullopt;
    }
  }
  return static_cast<unsigned char>(pending_[index]);
}

std::optional<std::string> KeyReader::decode(std::size_t& used) {
  const auto first = static_cast<unsigned char>(pending_[0]);
  used = 1;
  switch (first) {
    case 0x1B:
      return decodeEscape(used);
    case '\r':
      // A CR LF pair (a line from a pipe or a file) is one Enter.
      if (pending_.size() > 1 && pending_[1] == '\n') {
        used = 2;
      }
      return "\r";
    case '\n':
      return "\r";
    case 0x7F:
      return "\x08";
    default:
      break;
  }
  if (first < 0x80) {
    return std::string(1, static_cast<char>(first));
  }
  const std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
  while (used < length) {
    const std::optional<unsigned char> next = byteAt(used);
    if (!next || (*next & 0xC0u) != 0x80u) {
      return "?";
    }
    ++used;
  }
  std::string typed = utf8ToCp437(std::string_view(pending_).substr(0, used));
  return typed.size() == 1 ? typed : "?";
}

std::optional<std::string> KeyReader::decodeEscape(std::size_t& used) {
  const std::optional<unsigned char> introducer = byteAt(1);
  if (!introducer || (*introducer != '[' && *introducer != 'O')) {
    return "\x1b";  // Escape itself; what follows is a key of its own
  }
  used = 2;
  std::string parameters;
  unsigned char final = 0;
  for (;;) {
    const std::optional<unsigned char> next = byteAt(used);
    if (!next || *next < 0x20 || *next > 0x7E) {
      return std::nullopt;  // broken off: drop what came
    }
    ++used;
    if (*introducer == 'O' || *next >= 0x40) {
      final = *next;
      break;
    }
    parameters += static_cast<char>(*next);
    if (parameters.size() > 16) {
      return std::nullopt;
    }
  }
  if (*introducer == '[' && final == '[' && parameters.empty()) {
    // The Linux console's F1-F5: ESC [ [ A to ESC [ [ E.
    const std::optional<unsigned char> letter = byteAt(used);
    if (!letter) {
      return std::nullopt;
    }
    ++used;
    if (*letter >= 'A' && *letter <= 'E') {
      return scanKey(static_cast<char>(scan_code::kF1 + (*letter - 'A')));
    }
    return std::nullopt;
  }
  switch (final) {
    case 'A':
      return scanKey(scan_code::kUp);
    case 'B':
      return scanKey(scan_code::kDown);
    case 'C':
      return scanKey(scan_code::kRight);
    case 'D':
      return scanKey(scan_code::kLeft);
    case 'H':
      return scanKey(scan_code::kHome);
    case 'F':
      return scanKey(scan_code::kEnd);
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return scanKey(static_cast<char>(scan_code::kF1 + (final - 'P')));
    case '~':
      return tildeKey(parameters);
    default:
      return std::nullopt;
  }
}

}  // namespace amorada
