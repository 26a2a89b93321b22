// The door's fixed-width text fields as a program reading amcheck's JSON report wants them: a
// date in ISO 8601, a text without the filler the door puts behind a short value. The report
// gives the bytes as stored beside each, so nothing is lost.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace amorada::integrity {

// "YYYY-MM-DD" for a stored MM-DD-YYYY date that amcheck takes as a date (dateProblem finds
// nothing): the day the purges read it as. nullopt for any other text.
std::optional<std::string> isoDate(std::string_view dateText);

// "YYYY-MM-DD" for any date of the calendar in the form MM-DD-YYYY, whatever its year: the
// clock's date. nullopt for a text that is no such date.
std::optional<std::string> isoCalendarDate(std::string_view dateText);

// The text without its trailing blanks and zero bytes; leading and inner ones stay.
std::string_view withoutFiller(std::string_view text);

}  // namespace amorada::integrity
