// AMAINT's entry: the command tail, the run mode, the configuration check, and how the run
// ends.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "amaint/main_menu.h"
#include "door/run_state.h"
#include "shared/console.h"

namespace amorada {

// The command tail as DOS handed it over: the arguments joined by single blanks, the blanks
// in front removed, every letter upper-cased.
std::string commandTailFromArguments(const std::vector<std::string>& arguments);

struct CommandLine {
  bool valid = false;
  RunMode runMode = RunMode::Interactive;
  std::string configurationFileName;
  std::string messageDayLimitText;  // batch only
  std::string userDayLimitText;     // batch only
};

// "/NAME" is an interactive run; "/NAME /MDAYS:m /CDAYS:c" a batch run; anything else is
// invalid. The values are cut as texts and not examined here.
CommandLine parseCommandTail(std::string_view tail);

// What is wrong with the command line, as one line for standard error ("amaint: /MDAYS:3O: the
// day limit is not a number of days; see amaint --help"); "" when the run can start. Besides
// what parseCommandTail refuses: a keyword given twice, a day limit that is not a number of
// days, and a configuration file named with a folder (the files are those of the current folder).
std::string commandLineProblem(std::string_view tail, const CommandLine& line);

// Clears the screen, sounds the bell and shows how the command line is written.
void showUsageScreen(Console& console);

// The door's configuration file must hold at least five lines; AMAINT uses none of them.
// Throws RunEnded (configuration status) when it is missing, unreadable or too short.
void checkConfigurationFile(const std::string& name);

// Throws RunEnded (status 74) with one line when the current folder is on a file system
// mounted read-only.
void refuseReadOnlyFolder();

// The batch run: the message purge, then the user purge, with the limits of the command line.
void runBatch(Console& console, RunState& state, const Operations& operations);

// A whole run of AMAINT on the console, from the command tail to the exit status. Failures
// that end the run come back as the exit status, with the report in `report`.
int runMaintenance(Console& console, std::string_view tail, RunState& state,
                   const Operations& operations, std::string& report);

// The first and the last line of a run's log, written when standard output is not a terminal:
// "<date> <time> amaint <version>: <arguments>", and what the run did with its exit status.
std::string logStartLine(std::string_view timestamp, const std::vector<std::string>& arguments);
std::string logEndLine(std::string_view timestamp, const RunState& state, int status);

// main: the real console, the real operations, the report on standard error.
int maintenanceMain(int argc, char** argv);

}  // namespace amorada
