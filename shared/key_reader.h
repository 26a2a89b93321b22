// Keys as they arrive as bytes on a descriptor, decoded into the keys DOS gives.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace amorada {

// The code after the zero byte of a key that has no DOS scan code of its own: an escape
// sequence that names no key the reader knows, Alt with a key DOS gives no Alt code for.
// No key of the PC keyboard has this code.
inline constexpr char kUnknownKeyCode = static_cast<char>(0xFF);

// A key taken from the front of some bytes, and how many of them it took.
struct DecodedKey {
  std::string key;
  std::size_t used = 0;
};

// The key at the front of `bytes` (not empty), as DOS gives it: one byte, or a zero byte and a
// code for a key without a character.
// - Escape sequences of arrow and function keys give their scan codes (modifiers are ignored).
// - ESC followed by bytes that form no such sequence is one key, never two: ESC and a
//   character (Alt with the key, as a terminal sends it) gives DOS's Alt code where DOS has one
//   (Alt+D: 0 and 32, Alt+2: 0 and 121), else kUnknownKeyCode; a CSI sequence (ESC [,
//   parameter and intermediate bytes, a final byte 0x40-0x7E) or an SS3 sequence (ESC O,
//   parameters, a final byte) that names no key the reader knows gives kUnknownKeyCode; ESC
//   before a whole CSI or SS3 sequence (Alt with an arrow key on some terminals) is that key.
// - ESC with nothing behind it is Escape; so is ESC before ESC, which begins the next key.
// - Enter (CR, LF or CR LF) gives CR, 0x7F gives 0x08, a UTF-8 character its code page 437
//   byte ('?' when it has none there, or for bytes that are no UTF-8).
// `more`: more bytes may still come. Then nullopt when the bytes could be the beginning of a
// longer key (an ESC at their end, an escape sequence or UTF-8 character cut short); a key
// decoded with `more` is the key of these bytes whatever follows them.
std::optional<DecodedKey> decodeKey(std::string_view bytes, bool more);

// Reads keys from a descriptor with decodeKey. The rest of a key may take a moment to follow
// its first bytes; bytes read ahead stay here for the next key.
class KeyReader {
 public:
  // How a wait for a key ended.
  enum class Wait { kKey, kTimeOut, kWoken };

  // `wakeFd`: a descriptor that ends a wait for a key early when it becomes readable; the
  // reader only watches it, whoever made it readable empties it (-1: none).
  explicit KeyReader(int fd, int wakeFd = -1) : fd_(fd), wakeFd_(wakeFd) {}

  // The next key; nullopt when none waits (without `wait`), input has ended (see ended()) or
  // the wake descriptor became readable while it waited.
  std::optional<std::string> next(bool wait);

  // The bytes up to the next line feed, carriage returns dropped, as code page 437; a last
  // line without a line feed counts. An escape sequence in it is a key without a character
  // and is left out, with its ESC (a lone ESC too). nullopt when input ended before anything
  // came.
  std::optional<std::string> line();

  // Waits up to `milliseconds` for a key without taking it; at once (kKey) when bytes were
  // read ahead already or input has ended.
  Wait waitForKey(int milliseconds);

  bool ended() const { return ended_ && pending_.empty(); }

  // The wake descriptor is no longer watched (it is about to be closed).
  void stopWaking() { wakeFd_ = -1; }

 private:
  // Reads what the descriptor holds once it is readable within `milliseconds`. False when
  // nothing came (time out, the end of input, or woken when `wakeable`).
  bool fill(int milliseconds, bool wakeable);

  int fd_;
  int wakeFd_;
  std::string pending_;
  bool ended_ = false;
};

}  // namespace amorada
