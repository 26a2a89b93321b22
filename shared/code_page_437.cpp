// The glyphs of the PC character set and the way back from what the operator types.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "shared/code_page_437.h"

namespace amorada {
namespace {

// 0x00 shows as a blank; 0x01-0x1F and 0x7F show their PC glyphs, not control functions.
constexpr std::array<std::string_view, 32> kLowGlyphs = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
};
constexpr std::string_view kDeleteGlyph = "⌂";

constexpr std::array<std::string_view, 128> kHighGlyphs = {
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",       // 0x80
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",       // 0x90
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",       // 0xA0
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",       // 0xB0
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",       // 0xC0
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",       // 0xD0
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",       // 0xE0
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00a0",  // 0xF0
};

// Every byte as a one-byte text, so printable ASCII glyphs can be views into it.
constexpr std::array<char, 256> kBytes = [] {
  std::array<char, 256> bytes{};
  for (int b = 0; b < 256; ++b) {
    bytes[b] = static_cast<char>(b);
  }
  return bytes;
}();

// One code point from the start of `text`; `length` gets the bytes it took. Malformed
// sequences (stray or missing continuation bytes, overlong forms, surrogates) give nullopt,
// taking the lead byte and the continuation bytes that followed it.
std::optional<char32_t> decodeUtf8(std::string_view text, std::size_t& length) {
  const auto lead = static_cast<unsigned char>(text[0]);
  length = 1;
  if (lead < 0x80) {
    return lead;
  }
  int needed = 0;
  char32_t value = 0;
  char32_t smallest = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    value = lead & 0x1Fu;
    smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    value = lead & 0x0Fu;
    smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    value = lead & 0x07u;
    smallest = 0x10000;
  } else {
    return std::nullopt;
  }
  for (int i = 1; i <= needed; ++i) {
    if (static_cast<std::size_t>(i) >= text.size() ||
        (static_cast<unsigned char>(text[i]) & 0xC0u) != 0x80u) {
      return std::nullopt;
    }
    value = (value << 6) | (static_cast<unsigned char>(text[i]) & 0x3Fu);
    length = static_cast<std::size_t>(i) + 1;
  }
  if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  return value;
}

char32_t codePointOf(std::string_view utf8) {
  std::size_t length = 0;
  return *decodeUtf8(utf8, length);
}

// Code points of the glyphs 0x7F-0xFF with their bytes, sorted by code point.
const std::array<std::pair<char32_t, unsigned char>, 129>& reverseTable() {
  static const auto table = [] {
    std::array<std::pair<char32_t, unsigned char>, 129> entries{};
    entries[0] = {codePointOf(kDeleteGlyph), 0x7F};
    for (int b = 0x80; b <= 0xFF; ++b) {
      entries[b - 0x7F] = {codePointOf(kHighGlyphs[b - 0x80]), static_cast<unsigned char>(b)};
    }
    std::sort(entries.begin(), entries.end());
    return entries;
  }();
  return table;
}

}  // namespace

std::string_view cp437Glyph(unsigned char byte) {
  if (byte < 0x20) {
    return kLowGlyphs[byte];
  }
  if (byte < 0x7F) {
    return std::string_view(&kBytes[byte], 1);
  }
  if (byte == 0x7F) {
    return kDeleteGlyph;
  }
  return kHighGlyphs[byte - 0x80];
}

std::string cp437ToUtf8(std::string_view text) {
  std::string utf8;
  utf8.reserve(text.size());
  for (const char c : text) {
    utf8 += cp437Glyph(static_cast<unsigned char>(c));
  }
  return utf8;
}

std::string utf8ToCp437(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  while (!text.empty()) {
    std::size_t length = 0;
    const std::optional<char32_t> codePoint = decodeUtf8(text, length);
    text.remove_prefix(length);
    if (!codePoint) {
      bytes += '?';
    } else if (*codePoint < 0x80) {
      bytes += static_cast<char>(*codePoint);
    } else {
      const auto& table = reverseTable();
      const auto found = std::lower_bound(table.begin(), table.end(), *codePoint,
                                          [](const std::pair<char32_t, unsigned char>& entry,
                                             char32_t key) { return entry.first < key; });
      bytes += found != table.end() && found->first == *codePoint ? static_cast<char>(found->second)
                                                                  : '?';
    }
  }
  return bytes;
}

}  // namespace amorada
