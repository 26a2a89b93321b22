/*
 * Tests the text-number helpers against tables of inputs and expected results. numberFromText
 * reads a leading number. roundedNumberFromText rounds that number. isDayLimit checks a day-limit
 * text's form. formatNumber prints a long with a sign place. Each loop names the failing input in
 * its message, so one bad case doesn't hide the others.
 */
#include "shared/text_numbers.h"

#include <gtest/gtest.h>

#include <string>

namespace amorada {
namespace {

// Spaces are dropped anywhere, so "9 9 9" reads as 999. A tab ends the reading, so "\t5" gives 0.
// Only one sign and one point count. There is no exponent or hex: "5e3" gives 5 and "0x1F" gives
// 0.
TEST(NumberFromText, ReadsTheNumberAtTheStartOfTheText) {
  struct Case {
    const char* text;
    double value;
  } const cases[] = {
      {"30", 30},     {"", 0},      {"   ", 0},     {"abc", 0},        {"12abc", 12},
      {" 7", 7},      {"1 2", 12},  {"- 5", -5},    {"+5", 5},         {"-", 0},
      {"3.75", 3.75}, {".5", 0.5},  {"1.5.3", 1.5}, {"01", 1},         {"1992 ", 1992},
      {"12-31", 12},  {"5e3", 5},   {"--5", 0},     {"\t5", 0},        {"40000", 40000},
      {"0x1F", 0},    {"1,000", 1}, {"9 9 9", 999}, {"-12.5x", -12.5},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(numberFromText(c.text), c.value) << '"' << c.text << '"';
  }
}

TEST(NumberFromText, DigitsFarBehindTheDecimalPointAddNothing) {
  // Past some 320 fraction digits the place of a digit is below the smallest double; the
  // digits there must not be taken for a new integer part.
  EXPECT_DOUBLE_EQ(numberFromText("2." + std::string(400, '0') + "7"), 2.0);
  // The 9 after 340 threes lies beyond a double's reach, and ".5" after a second point is ignored,
  // so the result stays near -1/3.
  EXPECT_NEAR(numberFromText("-0." + std::string(340, '3') + "9.5"), -1.0 / 3.0, 1e-12);
}

// Halves go away from zero, so "-2.5" gives -3. A value past the long range comes back as 9e18.
TEST(NumberFromText, RoundsToTheNearestInteger) {
  struct Case {
    const char* text;
    long value;
  } const cases[] = {
      {"2.4", 2},   {"2.5", 3}, {"2.6", 3}, {"-2.5", -3},
      {"-2.4", -2}, {"5", 5},   {"x", 0},   {"99999999999999999999999", 9'000'000'000'000'000'000L},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(roundedNumberFromText(c.text), c.value) << '"' << c.text << '"';
  }
}

TEST(IsDayLimit, AnOptionalMinusDigitsAndAnOptionalPointWithMoreDigitsOnly) {
  struct Case {
    std::string text;
    bool accepted;
  } const cases[] = {
      {"30", true},
      {"0", true},
      {"30.5", true},
      {"007", true},
      {"40000", true},
      {"1.25", true},
      {"", false},
      {" ", false},
      {"-1", true},
      {"-0.5", true},
      {"-30", true},
      {"--1", false},
      {"-", false},
      {"- 1", false},
      {"1-", false},
      {"-.5", false},
      {"+30", false},
      {" 30", false},
      {"30 ", false},
      {"3 0", false},
      {"3O", false},
      {"30.", false},
      {".5", false},
      {".", false},
      {"1.2.3", false},
      {"1e3", false},
      {"abc", false},
      {"30d", false},
      {"\t30", false},
      {"1,5", false},
      {std::string("3\0", 2), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isDayLimit(c.text), c.accepted) << '"' << c.text << '"';
  }
}

// Non-negative values get a blank in the sign place, so 30 prints as " 30 " and -5 as "-5 ".
TEST(FormatNumber, SignPositionDigitsAndOneTrailingBlank) {
  struct Case {
    long value;
    const char* text;
  } const cases[] = {
      {30, " 30 "},       {0, " 0 "},          {-5, "-5 "},
      {32767, " 32767 "}, {-32768, "-32768 "}, {740000, " 740000 "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatNumber(c.value), c.text) << c.value;
  }
}

}  // namespace
}  // namespace amorada
