/*
 * Makes text safe for reports: escapedForReport passes printable ASCII through and turns every
 * other byte into \xNN through appendByteEscape. plural joins a count to its word.
 */
#include "shared/report_text.h"

namespace amorada {

void appendByteEscape(std::string& text, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  text += "\\x";
  // High four bits first, then the low four: 0x1B gives \x1B, 0xE9 gives \xE9.
  text += kHex[byte >> 4];
  text += kHex[byte & 0x0F];
}

std::string escapedForReport(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F) {
      appendByteEscape(escaped, byte);
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string plural(long long count, std::string_view one, std::string_view many) {
  // Only exactly 1 takes the singular form; 0 and -1 take the plural.
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace amorada
