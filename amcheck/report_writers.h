// amcheck's report as plain text for people, or as one JSON document for programs (its schema is
// man/amcheck-report.schema.json). Texts from the files are code page 437 bytes: both writers
// turn them into UTF-8 and escape what must not reach a terminal or break a JSON string.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "amcheck/report.h"

namespace amorada::integrity {

// Code page 437 text for a terminal: control bytes (below 0x20, and 0x7F) as \xNN, the bytes
// from 0x80 as their code page 437 characters in UTF-8, the rest as they are.
std::string textForPeople(std::string_view text);

// Code page 437 text as a JSON string, quotes included: each byte as the character code page
// 437 gives it (0x00-0x7F as in ASCII), with ", \ and the control characters escaped.
std::string jsonString(std::string_view text);

std::string textReport(const Report& report, int status);
std::string jsonReport(const Report& report, int status);

// The text report's last line: what to run after it, or what to look at.
std::string whatToRun(const Report& report);

// How many findings of each severity, for the report's first line and standard error: "2
// findings of damage and 1 notice", "1 notice, no damage" (" left" after a repair).
std::string findingsSummary(const Report& report);

}  // namespace amorada::integrity
