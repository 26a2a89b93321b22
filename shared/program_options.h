// What each program answers before it makes its console: --help and --version. The terminal
// is left as it is for them, and nothing but standard output is written.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace amorada {

// The package's version, defined once in the build (the project's VERSION in CMakeLists.txt).
inline constexpr std::string_view kPackageVersion = AMORADA_VERSION;

struct ProgramInfo {
  std::string_view name;  // "amaint"
  std::string_view help;  // the usage text, ending in a line end
};

// The usage text, then one line naming the manual page ("Full documentation: man amaint").
void printHelp(const ProgramInfo& program, std::ostream& out);
// GNU's form: "amaint (Amorada maintenance tools) 1.3.0", the copyright line, the licence line.
void printVersion(const ProgramInfo& program, std::ostream& out);

// When the arguments are a single --help or -h, --version or -V: writes the usage text, or
// the version, as printHelp and printVersion do, on `out` and gives the exit status (0). Any
// other arguments: nothing is written and nothing comes back.
std::optional<int> answerInfoOption(const ProgramInfo& program,
                                    const std::vector<std::string>& arguments, std::ostream& out);

// For the programs that take no arguments: --help and --version as answerInfoOption answers
// them; any other argument gives one line on `err` and the usage status (64). Nothing comes
// back when there are no arguments: the program runs.
std::optional<int> takeNoArguments(const ProgramInfo& program,
                                   const std::vector<std::string>& arguments, std::ostream& out,
                                   std::ostream& err);

}  // namespace amorada
