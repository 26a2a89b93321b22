// Day numbers of date texts: always whole and within the range the three fields allow, the
// calendar right for every month 1-12, and DaysBetween consistent with DayNumber. The input
// is one date text, or two cut at the first zero byte.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "door/day_numbers.h"
#include "shared/text_numbers.h"

namespace {

void check(bool property) {
  if (!property) {
    __builtin_trap();
  }
}

// Fields -9..99, -9..99 and -999..9999 give day numbers within these.
constexpr float kLowest = 1355867;
constexpr float kHighest = 5376215;

// Characters first..first+width-1 (1-based) of the text, as much of them as exists.
std::string_view field(std::string_view text, std::size_t first, std::size_t width) {
  return text.size() < first ? std::string_view() : text.substr(first - 1, width);
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar, counted in 400-year eras
// (a different route from the one under test).
std::int64_t daysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

void checkDate(std::string_view text) {
  const float dayNumber = amorada::DayNumber(text);
  check(std::floor(dayNumber) == dayNumber);
  check(dayNumber >= kLowest && dayNumber <= kHighest);
  check(amorada::DaysBetween(text, text) == 0);

  const long month = amorada::roundedNumberFromText(field(text, 1, 2));
  const long day = amorada::roundedNumberFromText(field(text, 4, 2));
  const long year = amorada::roundedNumberFromText(field(text, 7, 4));
  if (month >= 1 && month <= 12) {
    // 1970-01-01 is Julian day 2440588; a day beyond the month's end runs on into the next.
    const std::int64_t expected = daysFromCivil(year, month, 1) + (day - 1) + 2440588;
    check(static_cast<std::int64_t>(dayNumber) == expected);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\0');
  const std::string_view later = input.substr(0, cut);
  const std::string_view earlier = cut == input.npos ? input : input.substr(cut + 1);
  checkDate(later);
  checkDate(earlier);

  const float days = amorada::DaysBetween(later, earlier);
  check(std::floor(days) == days);
  check(days == amorada::DayNumber(later) - amorada::DayNumber(earlier));
  check(days == -amorada::DaysBetween(earlier, later));
  check(std::fabs(days) <= kHighest - kLowest);
  return 0;
}
