#include "door/clock.h"

#include <cstdio>

namespace amorada {

std::string systemDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", local.tm_mon + 1, local.tm_mday,
                local.tm_year + 1900);
  return text;
}

namespace {

// The first moment of the day after the one `moment` falls on, in local time.
std::time_t midnightAfter(std::time_t moment) {
  std::tm local{};
  localtime_r(&moment, &local);
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  ++local.tm_mday;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

}  // namespace

const std::string& DateOfPass::today() {
  // The clock is read before the date is asked: a date asked just after midnight then only
  // makes the next call ask again.
  const std::time_t now = now_();
  if (!nextMidnight_ || now >= *nextMidnight_) {
    today_ = todayOf_();
    nextMidnight_ = midnightAfter(now);
  }
  return today_;
}

}  // namespace amorada
