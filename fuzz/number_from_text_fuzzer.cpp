// Numbers in text: numberFromText against a reading of the same characters by strtod, the
// rounding, and formatNumber read back.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "shared/text_numbers.h"

namespace {

void check(bool property) {
  if (!property) {
    __builtin_trap();
  }
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The number at the start of the text as strtod reads it, once the blanks are taken out.
double expectedValue(std::string_view text) {
  std::string compact;
  for (const char c : text) {
    if (c != ' ') {
      compact += c;
    }
  }
  std::size_t i = 0;
  std::string number;
  if (i < compact.size() && (compact[i] == '-' || compact[i] == '+')) {
    number += compact[i++];
  }
  bool point = false;
  for (; i < compact.size(); ++i) {
    if (isDigit(compact[i])) {
      number += compact[i];
    } else if (compact[i] == '.' && !point) {
      point = true;
      number += '.';
    } else {
      break;
    }
  }
  // "", "-", "." and "-." hold no digit: strtod reads nothing and gives 0, as it should.
  return std::strtod(number.c_str(), nullptr);
}

bool closeEnough(double value, double expected) {
  if (std::isinf(value) || std::isinf(expected)) {
    // Right at the top of the range one reading may round past it and the other not.
    return std::signbit(value) == std::signbit(expected) && std::fabs(value) > 1e307 &&
           std::fabs(expected) > 1e307;
  }
  return std::fabs(value - expected) <= 1e-9 * std::fabs(expected) + 1e-300;
}

void checkText(std::string_view text) {
  const double value = amorada::numberFromText(text);
  check(!std::isnan(value));
  check(closeEnough(value, expectedValue(text)));

  const long rounded = amorada::roundedNumberFromText(text);
  if (std::fabs(value) < 9.0e18) {
    const double distance = std::fabs(static_cast<double>(rounded) - value);
    check(distance <= 0.5);
    // Halves go away from zero.
    if (distance == 0.5) {
      check(std::fabs(static_cast<double>(rounded)) > std::fabs(value));
    }
  } else {
    check(rounded == (value > 0 ? 9'000'000'000'000'000'000L : -9'000'000'000'000'000'000L));
  }
}

void checkFormat(long value) {
  const std::string text = amorada::formatNumber(value);
  // A blank or a minus, the digits without leading zeros, one blank.
  check(text.size() >= 3);
  check(text.front() == (value < 0 ? '-' : ' '));
  check(text.back() == ' ');
  const std::string_view digits = std::string_view(text).substr(1, text.size() - 2);
  for (const char c : digits) {
    check(isDigit(c));
  }
  check(digits == "0" || digits.front() != '0');
  check((digits == "0") == (value == 0));

  // Read back exactly wherever a double holds the value exactly.
  constexpr long kExact = 1L << 53;
  if (value >= -kExact && value <= kExact) {
    check(amorada::numberFromText(text) == static_cast<double>(value));
    check(amorada::roundedNumberFromText(text) == value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  checkText(text);

  // The first eight bytes as a value, and that value squeezed into the 16-bit record numbers.
  std::uint64_t bits = 0;
  if (size > 0) {
    std::memcpy(&bits, data, size < sizeof bits ? size : sizeof bits);
  }
  const auto value = static_cast<long>(bits);
  checkFormat(value);
  checkFormat(static_cast<std::int16_t>(value));
  checkText(amorada::formatNumber(value));
  return 0;
}
