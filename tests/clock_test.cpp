/*
 * Checks that DateOfPass calls its date function once for the first date and again only when the
 * clock it reads has passed midnight since the last call.
 */
#include "door/clock.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "tests/test_support.h"

namespace amorada {
namespace {

using testing::localMoment;

// The date is worked out once for the pass, and again only when the clock passes midnight.
TEST(DateOfPass, AsksForTheDateOnceAndAgainOnlyPastMidnight) {
  std::time_t clock = localMoment(1992, 6, 15, 0, 0, 0);
  int asked = 0;
  const auto now = [&] { return clock; };
  // Each call returns the next count, so the expected "1", "2" or "3" tells how many times
  // DateOfPass asked: twice across midnight, and once more for a jump from the 16th to the 18th.
  const auto today = [&] { return std::to_string(++asked); };
  DateOfPass date(today, now);
  const struct {
    std::time_t moment;
    const char* today;
  } steps[] = {
      {localMoment(1992, 6, 15, 0, 0, 0), "1"},    {localMoment(1992, 6, 15, 12, 0, 0), "1"},
      {localMoment(1992, 6, 15, 23, 59, 59), "1"}, {localMoment(1992, 6, 16, 0, 0, 0), "2"},
      {localMoment(1992, 6, 16, 23, 59, 59), "2"}, {localMoment(1992, 6, 18, 9, 0, 0), "3"},
      {localMoment(1992, 6, 18, 9, 0, 1), "3"},
  };
  for (const auto& step : steps) {
    // `now` captures `clock` by reference, so this moves the clock DateOfPass reads.
    clock = step.moment;
    EXPECT_EQ(date.today(), step.today) << std::asctime(std::localtime(&step.moment));
  }
}

}  // namespace
}  // namespace amorada
