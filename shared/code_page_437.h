// The PC character set (code page 437) the door's files and screens use, and UTF-8: what a
// terminal, a log or a report shows of the door's bytes, and what the operator types.
#pragma once

#include <string>
#include <string_view>

namespace amorada {

// Code page 437 glyph of a byte, as UTF-8 (0x00 shows as a blank).
std::string_view cp437Glyph(unsigned char byte);
// Code page 437 text as UTF-8.
std::string cp437ToUtf8(std::string_view text);
// UTF-8 typed by the operator as code page 437; characters without a form there become '?'.
std::string utf8ToCp437(std::string_view text);

}  // namespace amorada
