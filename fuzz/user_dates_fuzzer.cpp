// The last-visit date of a user record as the user purge takes it: the age in days on today's
// date, and the test against the day limit that marks the user. Any record and any text for
// today give an age (no fault, no undefined behaviour); a date is 0 days old on itself and the
// age turns sign when the two dates change places; between valid MM-DD-YYYY dates the age is
// the calendar's, so a date is one day old on the day after it.
//
// Input: 387 bytes of a user record, then today's date text up to a zero byte, then the day
// limit text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "door/day_numbers.h"
#include "door/user_master_file.h"
#include "shared/text_numbers.h"

namespace {

using amorada::DaysBetween;

void check(bool property) {
  if (!property) {
    __builtin_trap();
  }
}

struct Date {
  int month;
  int day;
  int year;
};

bool isLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 on the proleptic Gregorian calendar, counted in 400-year eras.
std::int64_t daysFromCivil(const Date& date) {
  const std::int64_t year = date.year - (date.month <= 2 ? 1 : 0);
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  const std::int64_t dayOfYear =
      (153 * (date.month > 2 ? date.month - 3 : date.month + 9) + 2) / 5 + date.day - 1;
  return era * 146097 + yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
}

std::string text(const Date& date) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02d-%02d-%04d", date.month, date.day, date.year);
  return buffer;
}

// A date text of exactly the form MM-DD-YYYY that names a day of the calendar.
std::optional<Date> validDate(std::string_view text) {
  if (text.size() != 10 || text[2] != '-' || text[5] != '-') {
    return std::nullopt;
  }
  static constexpr std::size_t kDigitPositions[] = {0, 1, 3, 4, 6, 7, 8, 9};
  int digits[8];
  int k = 0;
  for (const std::size_t i : kDigitPositions) {
    if (text[i] < '0' || text[i] > '9') {
      return std::nullopt;
    }
    digits[k++] = text[i] - '0';
  }
  const Date date{digits[0] * 10 + digits[1], digits[2] * 10 + digits[3],
                  digits[4] * 1000 + digits[5] * 100 + digits[6] * 10 + digits[7]};
  if (date.month < 1 || date.month > 12 || date.day < 1 ||
      date.day > daysInMonth(date.month, date.year)) {
    return std::nullopt;
  }
  return date;
}

// A valid date made from four bytes, so every input has one to check.
Date dateFrom(const std::uint8_t* bytes) {
  Date date{bytes[0] % 12 + 1, 1, (bytes[1] | (bytes[2] << 8)) % 10000};
  date.day = bytes[3] % daysInMonth(date.month, date.year) + 1;
  return date;
}

std::optional<Date> nextDay(Date date) {
  if (++date.day > daysInMonth(date.month, date.year)) {
    date.day = 1;
    if (++date.month > 12) {
      date.month = 1;
      if (++date.year > 9999) {
        return std::nullopt;  // five digits do not fit the year field
      }
    }
  }
  return date;
}

// Holds for any two texts.
void checkAnyPair(std::string_view later, std::string_view earlier) {
  check(DaysBetween(later, later) == 0);
  check(DaysBetween(earlier, earlier) == 0);
  check(DaysBetween(later, earlier) == -DaysBetween(earlier, later));
}

// A valid date against the calendar: one day old on the next day, and its age on another valid
// date the calendar's count of days.
void checkValidDate(const Date& date, const Date& other) {
  const std::string dateText = text(date);
  check(validDate(dateText).has_value());
  if (const std::optional<Date> next = nextDay(date)) {
    check(DaysBetween(text(*next), dateText) == 1);
  }
  check(DaysBetween(text(other), dateText) ==
        static_cast<float>(daysFromCivil(other) - daysFromCivil(date)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < amorada::UserRecord::kLength) {
    return 0;
  }
  amorada::UserRecord record;
  std::copy_n(data, amorada::UserRecord::kLength, record.bytes.begin());
  const std::string_view rest(reinterpret_cast<const char*>(data) + amorada::UserRecord::kLength,
                              size - amorada::UserRecord::kLength);
  const std::size_t cut = rest.find('\0');
  const std::string_view today = rest.substr(0, cut);
  const std::string_view limitText = cut == rest.npos ? std::string_view() : rest.substr(cut + 1);
  const double dayLimit = amorada::numberFromText(limitText);

  // The marking pass's test, made as the purge makes it.
  const std::string_view lastDateOn = record.lastDateOn();
  const float age = DaysBetween(today, lastDateOn);
  const bool tooOld = static_cast<double>(age) > dayLimit;
  checkAnyPair(today, lastDateOn);

  const std::optional<Date> validToday = validDate(today);
  const std::optional<Date> validLast = validDate(lastDateOn);
  if (validToday && validLast) {
    checkValidDate(*validLast, *validToday);
    const std::int64_t days = daysFromCivil(*validToday) - daysFromCivil(*validLast);
    check(tooOld == (static_cast<double>(days) > dayLimit));
  }
  // Two valid dates made from the bytes of the date field, so the calendar is checked on every
  // input.
  const Date made = dateFrom(record.bytes.data() + amorada::UserRecord::kLastDateOn.offset);
  const Date other = dateFrom(record.bytes.data() + amorada::UserRecord::kLastDateOn.offset + 4);
  checkValidDate(made, other);
  checkAnyPair(text(made), text(other));
  return 0;
}
