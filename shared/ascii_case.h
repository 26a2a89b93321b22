// Case as DOS folds it in names and typed text: the 26 ASCII letters only, no locale, no code
// page (a byte from 0x80 up stays as it is).
#pragma once

#include <string>
#include <string_view>

namespace amorada {

char toUpperAscii(char c);
std::string upperCased(std::string text);
// True when two texts are the same but for the case of their ASCII letters.
bool equalIgnoringCase(std::string_view a, std::string_view b);

}  // namespace amorada
