/*
 * Converts stored fields for the report: isoDate refuses whatever dateProblem flags, then
 * isoCalendarDate prints any calendar date as zero-padded YYYY-MM-DD, and withoutFiller trims
 * trailing blanks and zero bytes.
 */
#include "amcheck/stored_fields.h"

#include <cstdio>

#include "amcheck/checks.h"
#include "door/day_numbers.h"

namespace amorada::integrity {

std::optional<std::string> isoDate(std::string_view dateText) {
  if (dateProblem(dateText)) {
    return std::nullopt;
  }
  return isoCalendarDate(dateText);
}

std::optional<std::string> isoCalendarDate(std::string_view dateText) {
  const DateFields date = dateFields(dateText);
  if (!isCalendarDate(date)) {
    return std::nullopt;
  }
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
  return text;
}

std::string_view withoutFiller(std::string_view text) {
  // The explicit length 2 keeps the zero byte in the set; a plain " \0" literal would end at it.
  const std::size_t end = text.find_last_not_of(std::string_view(" \0", 2));
  return text.substr(0, end == std::string_view::npos ? 0 : end + 1);
}

}  // namespace amorada::integrity
