// Keys as they arrive as bytes on a descriptor, decoded into the keys DOS gives.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace amorada {

// Escape sequences of arrow and function keys become a zero byte and the scan code, Enter (CR
// or LF) becomes CR, Delete-as-backspace (0x7F) becomes 0x08, and a UTF-8 character becomes
// its code page 437 byte. Bytes read ahead while looking at a sequence stay here for the next
// key.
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
  // line without a line feed counts. nullopt when input ended before anything came.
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
  // The byte at `index` of what was read ahead, waiting a moment for it to arrive.
  std::optional<unsigned char> byteAt(std::size_t index);
  // The key at the front of `pending_`; `used` gets the bytes it took. nullopt: the bytes
  // were a sequence of no known key.
  std::optional<std::string> decode(std::size_t& used);
  std::optional<std::string> decodeEscape(std::size_t& used);

  int fd_;
  int wakeFd_;
  std::string pending_;
  bool ended_ = false;
};

}  // namespace amorada
