/*
 * Folds case for the 26 ASCII letters by byte arithmetic, so that upper-casing and comparing never
 * depend on a locale.
 */
#include "shared/ascii_case.h"

#include <algorithm>

namespace amorada {

char toUpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string upperCased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), toUpperAscii);
  return text;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  // Texts of different lengths are unequal at once; otherwise each pair of bytes is compared after
  // folding, so "amsg" equals "AMSG".
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return toUpperAscii(x) == toUpperAscii(y);
         });
}

}  // namespace amorada
