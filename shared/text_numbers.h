// Numbers as the door's texts and screens hold them.
#pragma once

#include <string>
#include <string_view>

namespace amorada {

// The value of the number at the start of a text: blanks anywhere are skipped, then an
// optional sign, digits, an optional decimal point with fraction digits; reading stops at the
// first other character. A text with no number at its start gives 0.
double numberFromText(std::string_view text);

// True for a number of days as the operator and the command line may give it: an optional
// minus sign, digits, optionally a point and more digits ("30", "0", "30.5", "-1"). Nothing
// else, not even a blank or a plus sign, so that a mistyped limit is refused rather than read
// as 0 (which purges everything older than today). A text that passes is then read with
// numberFromText.
bool isDayLimit(std::string_view text);

// numberFromText rounded to the nearest integer (halves away from zero).
long roundedNumberFromText(std::string_view text);

// The on-screen and AMSG.INX form: a blank (a minus for a negative value), the digits
// without leading zeros, one trailing blank. 30 gives " 30 ", -5 gives "-5 ".
std::string formatNumber(long value);

}  // namespace amorada
