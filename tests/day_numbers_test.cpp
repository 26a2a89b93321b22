#include "door/day_numbers.h"

#include <gtest/gtest.h>

namespace amorada {
namespace {

TEST(DayNumber, JulianDayOfTheDateText) {
  struct Case {
    const char* text;
    float dayNumber;
  } const cases[] = {
      {"01-01-2000", 2451545},
      {"12-31-1999", 2451544},
      {"01-28-1992", 2448650},
      {"02-29-2000", 2451604},
      {"03-01-2000", 2451605},
      {"01-01-0001", 1721426},
      {"12-31-9999", 5373484},
      // Out-of-range fields shift the result: month 0 is December of the year before, month
      // 13 January of the year after, day 0 the last day of the month before.
      {"00-15-1992", 2448606},
      {"12-15-1991", 2448606},
      {"13-01-1992", 2448989},
      {"01-01-1993", 2448989},
      {"02-00-1992", 2448653},
      {"01-31-1992", 2448653},
      // Texts that hold no date read as month 0, day 0, year 0.
      {"", 1721028},
      {"          ", 1721028},
      {"xx-yy-zzzz", 1721028},
      {"01-28-92", 1754690},  // a two-digit year is the year 92
      // Separators are not read, nor anything after the tenth character; short texts give
      // what there is of each field.
      {"01/28/1992", 2448650},
      {"01-28-1992 and more", 2448650},
      {"01-28-19", 1728027},
      {"01", 1721059},
      // The largest and smallest values the fields can give.
      {"99-99-9999", 5376215},
      {"-9--9--999", 1355867},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DayNumber(c.text), c.dayNumber) << '"' << c.text << '"';
  }
}

TEST(DaysBetween, AgeOfTheSecondDateOnTheFirst) {
  EXPECT_EQ(DaysBetween("01-28-1992", "01-28-1992"), 0);
  EXPECT_EQ(DaysBetween("03-01-2000", "02-28-2000"), 2);
  EXPECT_EQ(DaysBetween("01-28-1992", "02-27-1992"), -30);  // a date in the future
  EXPECT_GT(DaysBetween("12-12-2026", ""), 700000);
  EXPECT_EQ(DaysBetween("01-28-1992", "01-28-92"), 2448650 - 1754690);
}

TEST(DateFields, ACalendarDateAsDayNumberReadsIt) {
  struct Case {
    const char* text;
    bool calendarDate;
  } const cases[] = {
      {"01-28-1992", true},  {"02-29-2000", true},  {"02-29-2024", true},
      {"12-31-9999", true},  {"01-01-0001", true},  {"01/28/1992", true},  // separators unread
      {"02-29-1900", false},  // not a leap year: divisible by 100, not by 400
      {"02-30-2000", false}, {"04-31-1992", false}, {"13-01-1992", false},
      {"00-15-1992", false}, {"01-00-1992", false}, {"01-01-0000", false},
      {"", false},           {"          ", false}, {"xx-yy-zzzz", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isCalendarDate(dateFields(c.text)), c.calendarDate) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace amorada
