// The AMSG.INX reader: any text is read or refused with a FormatError, and what is read is
// written and read back to the same entries.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "door/message_store.h"
#include "shared/format_error.h"

namespace {

void check(bool property) {
  if (!property) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  amorada::MessageIndex index;
  try {
    index = amorada::parseMessageIndex(text);
  } catch (const amorada::FormatError&) {
    return 0;
  }

  // One entry per line at most; a key ends at the first comma or the line end.
  std::size_t lines = 1;
  for (const char c : text) {
    lines += c == '\n' ? 1 : 0;
  }
  check(index.size() <= lines);
  for (const amorada::MessageIndexEntry& entry : index) {
    check(entry.messageKey.find(',') == std::string::npos);
    check(entry.messageKey.find('\n') == std::string::npos);
    check(entry.messageKey.empty() || entry.messageKey.front() != ' ');
  }

  // What AMAINT writes it reads back unchanged; a refusal here is a finding too.
  const std::string written = amorada::formatMessageIndex(index);
  amorada::MessageIndex reread;
  try {
    reread = amorada::parseMessageIndex(written);
  } catch (const amorada::FormatError&) {
    __builtin_trap();
  }
  check(reread == index);
  check(amorada::formatMessageIndex(reread) == written);
  return 0;
}
