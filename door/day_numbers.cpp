#include "door/day_numbers.h"

#include <cstdint>

#include "shared/text_numbers.h"

namespace amorada {
namespace {

// Characters `first`..`first + width - 1` (1-based) of the text, as much of them as exists.
std::string_view field(std::string_view text, std::size_t first, std::size_t width) {
  if (text.size() < first) {
    return {};
  }
  return text.substr(first - 1, width);
}

// Division rounded down, for negative numerators too.
std::int32_t floorDivide(std::int32_t numerator, std::int32_t denominator) {
  std::int32_t quotient = numerator / denominator;
  if ((numerator % denominator != 0) && ((numerator < 0) != (denominator < 0))) {
    --quotient;
  }
  return quotient;
}

}  // namespace

DateFields dateFields(std::string_view dateText) {
  // Two- and four-character fields can only give -9..99 and -999..9999.
  return {static_cast<int>(roundedNumberFromText(field(dateText, 1, 2))),
          static_cast<int>(roundedNumberFromText(field(dateText, 4, 2))),
          static_cast<int>(roundedNumberFromText(field(dateText, 7, 4)))};
}

bool isCalendarDate(const DateFields& date) {
  if (date.year < 1 || date.month < 1 || date.month > 12 || date.day < 1) {
    return false;
  }
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = date.year % 4 == 0 && (date.year % 100 != 0 || date.year % 400 == 0);
  return date.day <= kDays[date.month - 1] + (date.month == 2 && leap ? 1 : 0);
}

float DayNumber(std::string_view dateText) {
  const DateFields fields = dateFields(dateText);
  const std::int32_t month = fields.month;
  const std::int32_t day = fields.day;
  const std::int32_t year = fields.year;

  // The year starts in March, so the leap day falls at its end.
  const std::int32_t m = month > 2 ? month - 3 : month + 9;
  const std::int32_t y = month > 2 ? year : year - 1;
  const std::int32_t century = floorDivide(y, 100);
  const std::int32_t yearInCentury = y - 100 * century;

  const std::int32_t dayNumber = floorDivide(146097 * century, 4) + day +
                                 floorDivide(1461 * yearInCentury, 4) + 1721119 +
                                 floorDivide(153 * m + 2, 5);
  return static_cast<float>(dayNumber);
}

float DaysBetween(std::string_view later, std::string_view earlier) {
  const float laterDay = DayNumber(later);
  return laterDay - DayNumber(earlier);
}

}  // namespace amorada
