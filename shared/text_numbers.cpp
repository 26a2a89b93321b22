#include "shared/text_numbers.h"

#include <algorithm>
#include <cmath>

namespace amorada {

double numberFromText(std::string_view text) {
  std::size_t i = 0;
  // Blanks count nowhere: "1 2" reads as 12, as the door's own reader takes it.
  auto skipBlanks = [&] {
    while (i < text.size() && text[i] == ' ') {
      ++i;
    }
  };
  skipBlanks();
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  double value = 0.0;
  // The place of the next fraction digit. Its own flag marks the fraction: after some 320
  // fraction digits the place underflows to 0, and the digits after it must still add nothing.
  bool inFraction = false;
  double scale = 0.1;
  for (skipBlanks(); i < text.size(); skipBlanks()) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      if (!inFraction) {
        value = value * 10.0 + (c - '0');
      } else {
        value += (c - '0') * scale;
        scale /= 10.0;
      }
    } else if (c == '.' && !inFraction) {
      inFraction = true;
    } else {
      break;
    }
    ++i;
  }
  return negative ? -value : value;
}

bool isDayLimit(std::string_view text) {
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  // -1 purges today's messages and every user whose last visit is not in the future.
  if (text.starts_with('-')) {
    text.remove_prefix(1);
  }
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view{"0"} : text.substr(point + 1);
  return !whole.empty() && !fraction.empty() && std::all_of(whole.begin(), whole.end(), isDigit) &&
         std::all_of(fraction.begin(), fraction.end(), isDigit);
}

long roundedNumberFromText(std::string_view text) {
  const double value = numberFromText(text);
  // Beyond the range of long the number means nothing to any caller; clamp it.
  if (value >= 9.0e18) {
    return 9'000'000'000'000'000'000L;
  }
  if (value <= -9.0e18) {
    return -9'000'000'000'000'000'000L;
  }
  return std::lround(value);
}

std::string formatNumber(long value) {
  std::string digits = std::to_string(value);
  if (value >= 0) {
    digits.insert(digits.begin(), ' ');
  }
  digits.push_back(' ');
  return digits;
}

}  // namespace amorada
