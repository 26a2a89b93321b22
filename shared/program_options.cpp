/*
 * Answers --help and --version for the programs, before anything else runs. answerInfoOption
 * recognises a lone info option and prints it through printHelp or printVersion. takeNoArguments
 * builds on it: it lets an empty argument list through and sends anything else to standard error
 * with the usage status.
 */
#include "shared/program_options.h"

#include "shared/exit_status.h"

namespace amorada {
namespace {

// The package's name as --version shows it beside the program's, and who holds the copyright
// under which licence: the same as LICENSE and debian/copyright say.
constexpr std::string_view kPackageName = "Amorada maintenance tools";
constexpr std::string_view kCopyrightLine =
    "Copyright (C) 2026 The Amorada maintenance tools authors";
constexpr std::string_view kLicenceLine =
    "License MIT (Expat): free to use, change and redistribute, with NO WARRANTY.";

}  // namespace

void printHelp(const ProgramInfo& program, std::ostream& out) {
  // std::endl flushes the stream once the whole usage text and the manual line are out.
  out << program.help << "Full documentation: man " << program.name << std::endl;
}

void printVersion(const ProgramInfo& program, std::ostream& out) {
  out << program.name << " (" << kPackageName << ") " << kPackageVersion << '\n'
      << kCopyrightLine << '\n'
      << kLicenceLine << std::endl;
}

std::optional<int> answerInfoOption(const ProgramInfo& program,
                                    const std::vector<std::string>& arguments, std::ostream& out) {
  // Only a single argument can be an info option, so "--help --version", "--help x" and an empty
  // list all fall through to nullopt.
  if (arguments.size() != 1) {
    return std::nullopt;
  }
  const std::string& option = arguments.front();
  if (option == "--help" || option == "-h") {
    printHelp(program, out);
    return exit_status::kOk;
  }
  if (option == "--version" || option == "-V") {
    printVersion(program, out);
    return exit_status::kOk;
  }
  return std::nullopt;
}

std::optional<int> takeNoArguments(const ProgramInfo& program,
                                   const std::vector<std::string>& arguments, std::ostream& out,
                                   std::ostream& err) {
  if (arguments.empty()) {
    return std::nullopt;
  }
  // A lone info option is answered here; any other single argument, or more than one, goes on to
  // the error line.
  if (const std::optional<int> status = answerInfoOption(program, arguments, out)) {
    return status;
  }
  // For a program named "amaint" given "x", this writes "amaint: takes no arguments; see amaint
  // --help".
  err << program.name << ": takes no arguments; see " << program.name << " --help" << std::endl;
  return exit_status::kUsage;
}

}  // namespace amorada
