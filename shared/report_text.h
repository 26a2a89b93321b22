// Reports on standard error carry text from the door's files and directory: names, index
// lines, aliases. None of it may reach a terminal as a control sequence.
#pragma once

#include <string>
#include <string_view>

namespace amorada {

// The text with every byte that a terminal could take as control (below 0x20, DEL, and every
// byte above 0x7F, which the door's files hold as code page 437 anyway) written as \xNN.
std::string escapedForReport(std::string_view text);

// Appends one byte written as \xNN (two upper-case hex digits).
void appendByteEscape(std::string& text, unsigned char byte);

// A count with its words, in the one form or the other: "1 finding", "3 findings",
// "2 records carry".
std::string plural(long long count, std::string_view one, std::string_view many);

}  // namespace amorada
