// The clock of a run: today's date as the door writes it, and today's date for a pass over many
// records that may run past midnight. Tests replace the functions that read the clock.
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace amorada {

// Today's date as the system clock gives it, MM-DD-YYYY with a four-digit year.
std::string systemDate();

// Today's date for a pass over many records: asked of `today` once, and again only when the
// clock `now` has passed the midnight (local time) after the last asking, so a pass that runs
// past midnight takes the new day for the records after it. The clock is looked at on every
// call, which costs far less than working out the date.
class DateOfPass {
 public:
  DateOfPass(std::function<std::string()> today, std::function<std::time_t()> now)
      : todayOf_(std::move(today)), now_(std::move(now)) {}
  const std::string& today();

 private:
  std::function<std::string()> todayOf_;
  std::function<std::time_t()> now_;
  std::string today_;
  std::optional<std::time_t> nextMidnight_;  // none before the first asking
};

}  // namespace amorada
