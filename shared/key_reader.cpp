// Decoding of the keys that arrive as bytes on a descriptor.
#include "shared/key_reader.h"
#include "shared/code_page_437.h"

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

constexpr unsigned char kEscape = 0x1B;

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

bool isContinuationByte(unsigned char byte) {
  return (byte & 0xC0u) == 0x80u;
}

// How many bytes a UTF-8 character with this first byte has (1 for a byte that begins none).
std::size_t utf8Length(unsigned char first) {
  return first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
}

// The code DOS gives for Alt and the key that types `c` (as the BIOS of the PC/AT enhanced
// keyboard gives them; a shifted character is its key's on the US layout: Alt+! is Alt+1),
// and Alt with Enter, Tab and Backspace. kUnknownKeyCode for any other byte.
char altCode(unsigned char c) {
  constexpr std::string_view kShifted = "!@#$%^&*()_+{}:\"~|<>?";
  constexpr std::string_view kUnshifted = "1234567890-=[];'`\\,./";
  if (c >= 'A' && c <= 'Z') {
    c = static_cast<unsigned char>(c - 'A' + 'a');
  } else if (const std::size_t at = kShifted.find(static_cast<char>(c));
             at != std::string_view::npos) {
    c = static_cast<unsigned char>(kUnshifted[at]);
  }
  // The rows of the keyboard: each key's code is the one before it plus one.
  struct Row {
    std::string_view keys;
    int firstCode;
  };
  static constexpr Row kRows[] = {
      {"1234567890-=", 120},  // Alt with the number row: 120-131 (not the keys' scan codes)
      {"qwertyuiop[]", 16},
      {"asdfghjkl;'`", 30},
      {"\\zxcvbnm,./", 43},
  };
  for (const Row& row : kRows) {
    if (const std::size_t at = row.keys.find(static_cast<char>(c)); at != std::string_view::npos) {
      return static_cast<char>(row.firstCode + static_cast<int>(at));
    }
  }
  switch (c) {
    case '\r':
      return 28;  // Alt+Enter
    case '\t':
      return static_cast<char>(165);  // Alt+Tab
    case 0x08:
    case 0x7F:
      return 14;  // Alt+Backspace
    default:
      return kUnknownKeyCode;
  }
}

// The key of a CSI sequence's final byte `final` after `parameters` (digits and ';' only).
std::optional<std::string> csiKey(std::string_view parameters, unsigned char final) {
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
    case 'Z':
      return scanKey(15);  // Shift+Tab
    case '~':
      return tildeKey(parameters);
    default:
      return std::nullopt;
  }
}

// The key of an SS3 sequence's final byte.
std::optional<std::string> ss3Key(unsigned char final) {
  if (final == 'Z' || final == '~') {
    return std::nullopt;
  }
  return csiKey({}, final);
}

// An escape sequence at the front of `bytes`, which begin with ESC [ (CSI) or ESC O (SS3).
struct Sequence {
  DecodedKey key;
  bool whole = false;  // it ended with its final byte
};

std::optional<Sequence> decodeSequence(std::string_view bytes, bool more) {
  const bool csi = bytes[1] == '[';
  std::size_t at = 2;
  for (; at < bytes.size(); ++at) {
    const auto c = static_cast<unsigned char>(bytes[at]);
    if (c >= 0x40 && c <= 0x7E) {
      break;
    }
    // CSI: parameter bytes 0x30-0x3F, intermediate bytes 0x20-0x2F; SS3: parameters only.
    if (c < (csi ? 0x20 : 0x30) || c > 0x3F) {
      // A byte that stands in no sequence: what came before it is the key, the byte is the
      // next one. ESC [ or ESC O alone is Alt+[ or Alt+O.
      return Sequence{{scanKey(at == 2 ? altCode(bytes[1]) : kUnknownKeyCode), at}, false};
    }
  }
  if (at == bytes.size()) {
    if (more) {
      return std::nullopt;
    }
    return Sequence{{scanKey(at == 2 ? altCode(bytes[1]) : kUnknownKeyCode), at}, false};
  }
  const auto final = static_cast<unsigned char>(bytes[at]);
  const std::string_view parameters = bytes.substr(2, at - 2);
  if (csi && final == '[' && parameters.empty()) {
    // The Linux console's F1-F5: ESC [ [ A to ESC [ [ E.
    if (at + 1 == bytes.size() && more) {
      return std::nullopt;
    }
    const auto letter = at + 1 < bytes.size() ? static_cast<unsigned char>(bytes[at + 1]) : 0;
    if (letter < 0x40 || letter > 0x7E) {
      return Sequence{{scanKey(kUnknownKeyCode), at + 1}, false};
    }
    const bool function = letter >= 'A' && letter <= 'E';
    return Sequence{
        {scanKey(function ? static_cast<char>(scan_code::kF1 + (letter - 'A')) : kUnknownKeyCode),
         at + 2},
        true};
  }
  std::optional<std::string> key;
  // Parameters other than numbers (private ones, intermediate bytes) name no key.
  if (parameters.find_first_not_of("0123456789;") == std::string_view::npos) {
    key = csi ? csiKey(parameters, final) : ss3Key(final);
  }
  return Sequence{{key.value_or(scanKey(kUnknownKeyCode)), at + 1}, true};
}

std::optional<DecodedKey> decodeEscape(std::string_view bytes, bool more) {
  const DecodedKey escape{"\x1b", 1};
  if (bytes.size() == 1) {
    return more ? std::nullopt : std::optional(escape);
  }
  const auto second = static_cast<unsigned char>(bytes[1]);
  if (second == '[' || second == 'O') {
    const std::optional<Sequence> sequence = decodeSequence(bytes, more);
    return sequence ? std::optional(sequence->key) : std::nullopt;
  }
  if (second == kEscape) {
    // ESC before a whole sequence is the key of that sequence (Alt with it on some terminals);
    // else this ESC is Escape and the next begins a key of its own.
    if (bytes.size() == 2) {
      return more ? std::nullopt : std::optional(escape);
    }
    if (bytes[2] != '[' && bytes[2] != 'O') {
      return escape;
    }
    const std::optional<Sequence> sequence = decodeSequence(bytes.substr(1), more);
    if (!sequence) {
      return std::nullopt;
    }
    if (!sequence->whole) {
      return escape;
    }
    return DecodedKey{sequence->key.key, sequence->key.used + 1};
  }
  if (second < 0x80) {
    // Alt with a key. Alt+Enter from a pipe's CR LF is one key, as Enter is.
    const std::size_t used = second == '\r' && bytes.size() > 2 && bytes[2] == '\n' ? 3 : 2;
    return DecodedKey{scanKey(altCode(second)), used};
  }
  // Alt with a character beyond ASCII: the whole UTF-8 character goes with the ESC.
  const std::size_t end = 1 + utf8Length(second);
  std::size_t used = 2;
  for (; used < end; ++used) {
    if (used == bytes.size()) {
      if (more) {
        return std::nullopt;
      }
      break;
    }
    if (!isContinuationByte(static_cast<unsigned char>(bytes[used]))) {
      break;
    }
  }
  return DecodedKey{scanKey(kUnknownKeyCode), used};
}

}  // namespace

std::optional<DecodedKey> decodeKey(std::string_view bytes, bool more) {
  const auto first = static_cast<unsigned char>(bytes[0]);
  switch (first) {
    case kEscape:
      return decodeEscape(bytes, more);
    case '\r':
      // A CR LF pair (a line from a pipe or a file) is one Enter.
      return DecodedKey{"\r", bytes.size() > 1 && bytes[1] == '\n' ? 2u : 1u};
    case '\n':
      return DecodedKey{"\r", 1};
    case 0x7F:
      return DecodedKey{"\x08", 1};
    default:
      break;
  }
  if (first < 0x80) {
    return DecodedKey{std::string(1, static_cast<char>(first)), 1};
  }
  const std::size_t length = utf8Length(first);
  std::size_t used = 1;
  for (; used < length; ++used) {
    if (used == bytes.size()) {
      if (more) {
        return std::nullopt;
      }
      return DecodedKey{"?", used};
    }
    if (!isContinuationByte(static_cast<unsigned char>(bytes[used]))) {
      return DecodedKey{"?", used};
    }
  }
  std::string typed = utf8ToCp437(bytes.substr(0, used));
  return DecodedKey{typed.size() == 1 ? std::move(typed) : "?", used};
}

std::optional<std::string> KeyReader::next(bool wait) {
  if (pending_.empty() && !fill(wait ? -1 : 0, wait)) {
    return std::nullopt;
  }
  std::optional<DecodedKey> key = decodeKey(pending_, !ended_);
  while (!key) {
    // The rest of a key that has begun, if it comes at once: a wake does not cut it in two.
    const bool more = fill(kFollowMilliseconds, false);
    key = decodeKey(pending_, more);
  }
  pending_.erase(0, key->used);
  return std::move(key->key);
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
  // Keys without a character type nothing.
  std::string typed;
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) == kEscape) {
      i += decodeKey(std::string_view(text).substr(i), false)->used;
    } else {
      typed += text[i++];
    }
  }
  return utf8ToCp437(typed);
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

}  // namespace amorada
