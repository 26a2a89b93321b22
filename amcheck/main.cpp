// amcheck: checks the door's files in the current directory without changing anything, for
// cron and for people. Reports in plain text or JSON; with amaint's /MDAYS:m /CDAYS:c it also
// shows what a batch run with those limits would remove.
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "amcheck/door_check.h"
#include "amcheck/repair.h"
#include "amcheck/report_writers.h"
#include "amcheck/restore_command.h"
#include "door/run_state.h"
#include "shared/ascii_case.h"
#include "shared/console.h"
#include "shared/descriptor.h"
#include "shared/exit_status.h"
#include "shared/failure_status.h"
#include "shared/program_options.h"
#include "shared/run_as_owner.h"

namespace {

constexpr const char* kUsage =
    "amcheck - check, and on request repair, the Amorada door's files\n"
    "\n"
    "Usage: amcheck [--json] [--fail-on W] [/MDAYS:m /CDAYS:c]   check only\n"
    "       amcheck --repair [--dry-run] [--json] [--fail-on W]  mend what it can\n"
    "       amcheck --restore [NIGHT [--dry-run]]                go back over nights\n"
    "       amcheck --help | -h                                  this text\n"
    "       amcheck --version | -V                               the version\n"
    "\n"
    "  --json             one JSON document (schema version 2) instead of text\n"
    "  --fail-on W        end with 65 on findings of this severity or worse:\n"
    "                     damage (the default) or notice (any finding)\n"
    "  /MDAYS:m /CDAYS:c  also list what `amaint /X.CFG /MDAYS:m /CDAYS:c` would\n"
    "                     remove now\n"
    "  --repair           mend what needs no guess: takes the run lock, keeps each\n"
    "                     file it changes in AMBACKUP and everything it takes out\n"
    "                     there too (NAME.TAKEN-OUT-YYYYMMDD-HHMMSS)\n"
    "  --restore          list the nights AMBACKUP can go back to\n"
    "  --restore NIGHT    put the door's files back as they stood before that night\n"
    "                     (its number, or a date YYYY-MM-DD for its first), keeping\n"
    "                     the files it replaces in AMBACKUP first\n"
    "  -n, --dry-run      with --repair or --restore NIGHT: say what it would do,\n"
    "                     write nothing\n"
    "\n"
    "Files: the door's files in the current directory, and AMBACKUP.\n"
    "\n"
    "Findings are damage (amaint would refuse the files, lose or misplace data, or\n"
    "the door misread them) or notices (the next amaint run mends them, or the\n"
    "door lives with them).\n"
    "\n"
    "Exit status:\n"
    "  0    no damage (after --repair: none left); notices are in the report\n"
    "  64   invalid command line\n"
    "  65   damage found (after --repair: left); with --fail-on notice, any finding\n"
    "  70   internal error\n"
    "  74   a file could not be read or written\n"
    "  75   --repair: another program is working on the files; try again later\n"
    "  77   run as root in a folder of root's that others may write (nothing\n"
    "       opened), or the change to the folder's owner failed\n"
    "\n"
    "See amcheck(1) and amaint(1).\n";

constexpr amorada::ProgramInfo kAmcheck{"amcheck", kUsage};

// The command line as parseArguments reads it and goTogether checks it. Each flag is a bool or an
// optional, so giving a flag twice leaves the same value. --fail-on, --restore, /MDAYS: and
// /CDAYS: are refused a second time, because their matching branches require that the field is
// still unset.
struct Arguments {
  amorada::integrity::FailOn failOn = amorada::integrity::FailOn::kDamage;
  // Set only when --fail-on names a known level. A second --fail-on is then refused, and so is
  // --restore with --fail-on damage, even though damage is already the default.
  bool failOnGiven = false;
  bool json = false;
  bool repair = false;
  bool restore = false;
  // Set only with --restore. When it stays empty, runRestore is given nullopt, which the usage
  // text calls listing the nights.
  std::optional<std::string> night;  // --restore's
  bool dryRun = false;
  bool help = false;
  bool version = false;
  // The text after the keyword, kept as given and passed unparsed into CheckOptions. goTogether
  // lets through both of them or neither.
  std::optional<std::string> messageDays;
  std::optional<std::string> userDays;
};

// The text after `keyword` ("/MDAYS:") when `argument` starts with it in any case.
std::optional<std::string> valueOf(std::string_view argument, std::string_view keyword) {
  // A shorter argument cannot hold the keyword, and this also keeps substr within range. For
  // example, "/mdays:30" against "/MDAYS:" (7 characters) yields "30", and "/MDAYS:" alone yields
  // an empty string rather than nullopt.
  if (argument.size() < keyword.size()) {
    return std::nullopt;
  }
  if (!amorada::equalIgnoringCase(argument.substr(0, keyword.size()), keyword)) {
    return std::nullopt;
  }
  return std::string(argument.substr(keyword.size()));
}

// --fail-on's level into `arguments`; false, with the reason on standard error, for a level
// amcheck does not know.
bool takeFailOn(std::string_view level, Arguments& arguments) {
  // The level is matched case-sensitively, unlike /MDAYS:. A --fail-on given last, with nothing
  // after it, arrives here as an empty level and is refused.
  if (level == "damage") {
    arguments.failOn = amorada::integrity::FailOn::kDamage;
  } else if (level == "notice") {
    arguments.failOn = amorada::integrity::FailOn::kNotice;
  } else {
    std::cerr << "amcheck: --fail-on takes damage or notice, not \""
              << amorada::integrity::textForPeople(level) << "\"; see amcheck --help\n";
    return false;
  }
  // Set only after a known level, so a refused level never marks --fail-on as given.
  arguments.failOnGiven = true;
  return true;
}

// Whether the arguments given go together; when not, the reason on standard error.
bool goTogether(const Arguments& arguments) {
  // --dry-run needs either --repair or a night for --restore, so "--restore --dry-run" with no
  // night is refused.
  if (arguments.dryRun && !arguments.repair && !arguments.night) {
    std::cerr << "amcheck: --dry-run goes with --repair or --restore NIGHT; see amcheck --help\n";
    return false;
  }
  // Only messageDays is tested here and in the next check. A /CDAYS: given alone falls through to
  // the pairing check below, which refuses it with that reason instead.
  if (arguments.restore &&
      (arguments.repair || arguments.json || arguments.messageDays || arguments.failOnGiven)) {
    std::cerr << "amcheck: --restore goes alone (with a night, and --dry-run); see amcheck "
                 "--help\n";
    return false;
  }
  if (arguments.repair && arguments.messageDays) {
    std::cerr
        << "amcheck: the preview (/MDAYS: /CDAYS:) is not made with --repair; see amcheck --help\n";
    return false;
  }
  // Catches /MDAYS: without /CDAYS: and the reverse.
  if (arguments.messageDays.has_value() != arguments.userDays.has_value()) {
    std::cerr << "amcheck: /MDAYS: and /CDAYS: go together, as in amaint's batch run; see amcheck "
                 "--help\n";
    return false;
  }
  return true;
}

// nullopt, with the reason on standard error, for a command line amcheck does not take.
std::optional<Arguments> parseArguments(int argc, char** argv) {
  Arguments arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // The !failOnGiven condition sends a second --fail-on to the final else, where it is reported
    // as an argument not taken or given twice. Both "--fail-on=notice" and "--fail-on notice" are
    // accepted.
    if ((argument == "--fail-on" || argument.starts_with("--fail-on=")) && !arguments.failOnGiven) {
      std::string_view level;
      if (argument != "--fail-on") {
        level = argument.substr(std::string_view("--fail-on=").size());
      } else if (i + 1 < argc) {
        level = argv[++i];
      }
      if (!takeFailOn(level, arguments)) {
        return std::nullopt;
      }
    } else if (argument == "--json") {
      arguments.json = true;
    } else if (argument == "--repair") {
      arguments.repair = true;
    } else if ((argument == "--restore" || argument.starts_with("--restore=")) &&
               !arguments.restore) {
      arguments.restore = true;
      if (argument != "--restore") {
        arguments.night = std::string(argument.substr(std::string_view("--restore=").size()));
      } else if (i + 1 < argc && argv[i + 1][0] != '-' && argv[i + 1][0] != '/') {
        arguments.night = argv[++i];
      }
    } else if (argument == "--dry-run" || argument == "-n") {
      arguments.dryRun = true;
    } else if (argument == "--help" || argument == "-h") {
      arguments.help = true;
    } else if (argument == "--version" || argument == "-V") {
      arguments.version = true;
    } else if (auto days = valueOf(argument, "/MDAYS:"); days && !arguments.messageDays) {
      arguments.messageDays = std::move(days);
    } else if (auto limit = valueOf(argument, "/CDAYS:"); limit && !arguments.userDays) {
      arguments.userDays = std::move(limit);
    } else {
      std::cerr << "amcheck: " << amorada::integrity::textForPeople(argument)
                << ": not an argument amcheck takes (or given twice); see amcheck --help\n";
      return std::nullopt;
    }
  }
  // The combinations are checked even with --help or --version, so "--help --dry-run" ends with 64
  // before any help is printed.
  if (!goTogether(arguments)) {
    return std::nullopt;
  }
  return arguments;
}

// The check, or the repair with the check after it; the status of the findings left, by the
// severity the command line asks to fail on.
amorada::integrity::RepairOutcome checkOrRepair(
    const Arguments& arguments, const amorada::integrity::CheckOptions& options,
    std::vector<amorada::integrity::RepairAction> handedOver) {
  amorada::integrity::RepairOutcome outcome;
  // When the repair reports a failure, the status stays as repairDoorDirectory set it. Only a
  // repair that ran to its end has its status recomputed from the findings left.
  if (arguments.repair) {
    outcome =
        amorada::integrity::repairDoorDirectory(options, arguments.dryRun, std::move(handedOver));
    if (outcome.failure.empty()) {
      outcome.status = amorada::integrity::statusOfFindings(outcome.report, arguments.failOn);
    }
  } else {
    // handedOver is dropped on this path. main fills it only for a repair anyway.
    outcome.report = amorada::integrity::checkDoorDirectory(options);
    outcome.status = amorada::integrity::statusOfFindings(outcome.report, arguments.failOn);
  }
  return outcome;
}

// What the run could not give the door's access, one line each on standard error.
void printFileWarnings() {
  // Called after the report or the restore output has been written, so these lines come after it.
  for (const std::string& warning : amorada::takeFileWarnings()) {
    std::cerr << "amcheck: " << amorada::integrity::textForPeople(warning) << '\n';
  }
}

// Why the status is not 0, in one line on standard error.
void printWhyNotOk(const amorada::integrity::RepairOutcome& outcome) {
  namespace exit_status = amorada::exit_status;
  const amorada::integrity::Report& report = outcome.report;
  // The failure takes precedence, then an unreadable file, then findings at the fail-on level.
  // Under --fail-on notice with no damage, the line says what "they are" rather than what "is
  // wrong".
  if (!outcome.failure.empty()) {
    std::cerr << "amcheck: the repair stopped: "
              << amorada::integrity::textForPeople(outcome.failure) << '\n';
  } else if (outcome.status == exit_status::kFileFailure) {
    std::cerr << "amcheck: some of the door's files could not be read; the check is not "
                 "complete\n";
  } else if (outcome.status != exit_status::kOk) {
    std::cerr << "amcheck: " << amorada::integrity::findingsSummary(report)
              << "; the report on standard output says what "
              << (report.count(amorada::integrity::Severity::kDamage) > 0 ? "is wrong" : "they are")
              << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  namespace exit_status = amorada::exit_status;
  amorada::openClosedStandardDescriptors();
  try {
    const std::optional<Arguments> arguments = parseArguments(argc, argv);
    if (!arguments) {
      // kUsage, which the usage text gives as 64.
      return exit_status::kUsage;  // the reason is on standard error, in one line
    }
    // Help is checked before version, so with both only help is printed. Both return before
    // planRunHere, so neither touches the folder or its files.
    if (arguments->help) {
      amorada::printHelp(kAmcheck, std::cout);
      return amorada::finishStandardOutput("amcheck", exit_status::kOk);
    }
    if (arguments->version) {
      amorada::printVersion(kAmcheck, std::cout);
      return amorada::finishStandardOutput("amcheck", exit_status::kOk);
    }
    // A root run in another user's folder works as that user from here on; a repair first
    // gives that user what an earlier root run left as root's. Root's folder that others may
    // write is refused.
    const amorada::RunPlan plan = amorada::planRunHere("amcheck");
    // The hand-over comes before enterDoorFolder. It is made only for a repair by a root run in
    // another user's folder. It is passed !dryRun so that a dry run does not write. Its actions go
    // to repairDoorDirectory.
    std::vector<amorada::integrity::RepairAction> handedOver;
    if (plan.as == amorada::RunAs::kFolderOwner && arguments->repair) {
      handedOver = amorada::integrity::handOverRootFiles(plan.uid, !arguments->dryRun);
    }
    std::string runningAs;
    // A non-empty result is the refusal's status, which ends the run. The usage text gives 77 for
    // it. runningAs is filled with a note when the run changes to the folder's owner.
    if (const std::optional<int> refused = amorada::enterDoorFolder(plan, runningAs)) {
      return amorada::finishStandardOutput("amcheck", *refused);
    }
    // A restore returns here with its own status and output. No check report is made, and --json
    // was already refused with it.
    if (arguments->restore) {
      const int status =
          amorada::integrity::runRestore(arguments->night, arguments->dryRun, std::cout, std::cerr);
      printFileWarnings();
      return amorada::finishStandardOutput("amcheck", status);
    }
    // The check never takes the run lock, so holdsRunLock is false. rootHandsOver repeats the
    // condition under which handOverRootFiles ran above.
    const amorada::integrity::CheckOptions options{
        .today = amorada::systemDate,
        .messageDayLimitText = arguments->messageDays,
        .userDayLimitText = arguments->userDays,
        .holdsRunLock = false,
        .rootHandsOver = plan.as == amorada::RunAs::kFolderOwner};
    amorada::integrity::RepairOutcome outcome =
        checkOrRepair(*arguments, options, std::move(handedOver));
    // Inserted at the front, so the note about whose files these are leads the report's notes.
    if (!runningAs.empty()) {
      outcome.report.notes.insert(outcome.report.notes.begin(), runningAs);
    }
    const amorada::integrity::Report& report = outcome.report;
    const int status = outcome.status;
    // The report goes to standard output, and the warnings and the reason for a non-zero status go
    // to standard error after it. That keeps the JSON on standard output a single document for a
    // program reading it.
    std::cout << (arguments->json ? amorada::integrity::jsonReport(report, status)
                                  : amorada::integrity::textReport(report, status));
    printFileWarnings();
    printWhyNotOk(outcome);
    return amorada::finishStandardOutput("amcheck", status);
  } catch (const std::exception& failure) {
    // Another program holding the run lock (75), a file that failed (74), anything else (70).
    const amorada::FailureEnd end = amorada::failureEnd("amcheck", "", failure);
    std::cerr << amorada::integrity::textForPeople(end.line) << '\n';
    return end.status;
  }
}
