/*
 * Converts the purge limits' text to day counts and applies them to one index entry or user
 * record, comparing ages from DaysBetween with the limit.
 */
#include "door/purge_rules.h"

#include <cmath>

#include "door/day_numbers.h"
#include "shared/text_numbers.h"

namespace amorada {

long messageDayLimit(std::string_view limitText) {
  return roundedNumberFromText(limitText);
}

double userDayLimit(std::string_view limitText) {
  return numberFromText(limitText);
}

MessageFate messageFate(const MessageIndexEntry& entry,
                        const std::function<std::string_view()>& messageDate,
                        const std::function<std::string()>& today, long dayLimit) {
  if (entry.isMarkedForRemoval()) {
    return MessageFate::kMarkedForRemoval;
  }
  const std::string_view date = messageDate();
  const long age = std::lround(DaysBetween(today(), date));
  // Strictly greater: with a limit of 30, an age of 30 days is kept and one of 31 is too old.
  return age > dayLimit ? MessageFate::kTooOld : MessageFate::kKept;
}

bool isUserTooOld(const UserRecord& record, std::string_view today, double dayLimit) {
  // Compared as doubles, so a fractional limit of 30.5 keeps a 30-day age and removes a 31-day
  // one.
  return static_cast<double>(DaysBetween(today, record.lastDateOn())) > dayLimit;
}

}  // namespace amorada
