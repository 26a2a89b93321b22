// Day counts of the door's MM-DD-YYYY date texts, for the ages of messages and users.
#pragma once

#include <string_view>

namespace amorada {

// The Julian day number of a date text (01-01-2000 gives 2451545): month in characters 1-2,
// day in 4-5, year in 7-10, each read as a number (a field with no number reads as 0) and
// never checked against a range. Always a whole number below 2^24, so a float holds it
// exactly, as the door's own arithmetic does.
float DayNumber(std::string_view dateText);

// The month, day and year of a date text as DayNumber reads them.
struct DateFields {
  int month = 0;
  int day = 0;
  int year = 0;
};
DateFields dateFields(std::string_view dateText);

// True for a date of the calendar: a month from 1 to 12, a day that month has, a year from 1.
bool isCalendarDate(const DateFields& date);

// DayNumber(later) - DayNumber(earlier): the age in days of `earlier` on the date `later`.
float DaysBetween(std::string_view later, std::string_view earlier);

}  // namespace amorada
