/*
 * Turns the program's arguments into one upper-cased command tail, parses it into a run mode, a
 * configuration file name and the two day limits, checks that the configuration file has enough
 * lines, then runs either the batch purges or the interactive menu. runMaintenance catches each
 * kind of failure and turns it into an exit status and a one-line report. maintenanceMain writes
 * that report and any file warnings once the console is finished. beginWriting comes before any
 * change on both paths.
 */
#include "maintenance/start_up.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iostream>

#include "maintenance/failure_trap.h"
#include "maintenance/pending_work.h"
#include "shared/exit_status.h"
#include "shared/file_services.h"
#include "shared/format_error.h"

namespace amorada {

// Local date as month, day and four-digit year, each zero-padded and joined by hyphens.
std::string systemDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", local.tm_mon + 1, local.tm_mday,
                local.tm_year + 1900);
  return text;
}

// Arguments are joined with single blanks, leading blanks are dropped, and only ASCII letters are
// upper-cased, so "/door.cfg /mdays:30" becomes "/DOOR.CFG /MDAYS:30".
std::string commandTailFromArguments(const std::vector<std::string>& arguments) {
  std::string tail;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) {
      tail += ' ';
    }
    tail += arguments[i];
  }
  // For an all-blank tail find_first_not_of gives npos; min turns that into size, so the whole
  // tail is erased.
  tail.erase(0, std::min(tail.find_first_not_of(' '), tail.size()));
  for (char& c : tail) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return tail;
}

namespace {

std::string withoutTrailingBlanks(std::string text) {
  // For an all-blank text find_last_not_of gives npos, and npos + 1 wraps to 0, so everything is
  // erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

}  // namespace

// Traced on "/A.CFG /MDAYS:30 /CDAYS:60": m lands on "30", c on "60", and s on the blank after
// "30". That gives message limit "30", user limit "60", and name "A.CFG" up to the next slash with
// its trailing blank dropped.
CommandLine parseCommandTail(std::string_view tail) {
  CommandLine line;
  if (tail.empty() || tail.front() != '/') {
    return line;
  }
  // Positions are 0-based here; npos stands for "not found".
  constexpr auto npos = std::string_view::npos;
  std::size_t m = tail.find("/MDAYS:");
  if (m != npos) {
    m += 7;
  }
  std::size_t c = tail.find("/CDAYS:");
  std::size_t s = npos;
  if (c != npos) {
    c += 7;
    // "/CDAYS:" without "/MDAYS:" has no value to end with a blank: the tail is invalid.
    if (m == npos) {
      return line;
    }
    // The message limit must end with a blank after it; with /MDAYS: last in the tail, s stays
    // npos and the tail is invalid.
    s = tail.find(' ', m);
  }
  // A tail with neither option is interactive, and its name is everything after the first slash.
  // /MDAYS: without /CDAYS: falls to the next test and is invalid.
  if (m == npos && s == npos) {
    line.valid = true;
    line.runMode = RunMode::Interactive;
    line.configurationFileName = withoutTrailingBlanks(std::string(tail.substr(1)));
    return line;
  }
  if (m == npos || s == npos) {
    return line;
  }
  line.valid = true;
  line.runMode = RunMode::Batch;
  const std::size_t nextSlash = tail.find('/', 1);
  line.configurationFileName = withoutTrailingBlanks(std::string(tail.substr(1, nextSlash - 1)));
  line.messageDayLimitText = std::string(tail.substr(m, s - m));
  // The user limit runs to the end of the tail, taking any text that follows it.
  line.userDayLimitText = std::string(tail.substr(c));
  return line;
}

void showUsageScreen(Console& console) {
  console.clearScreen();
  console.bell();
  console.printLineAt(7, 1, "Command Line Prameters Missing or Invalid");
  console.printLineAt(9, 1, "Format: /xxxxxx.CFG /MDAYS:yyy /CDAYS:zzz");
  console.printLineAt(12, 15, "xxxxxx.CFG   Amorada Configuration File Name");
  console.printLineAt(15, 15, "yyy          Delete msg if msg is older than yyy days");
  console.printLineAt(16, 15, "zzz          Delete User if Door not Accessed in zzz days");
}

// Only the line count is checked: at most five lines are read, and a read failure, an empty file
// or fewer than five lines end the run with the configuration status.
void checkConfigurationFile(const std::string& name) {
  constexpr std::size_t kLinesNeeded = 5;
  std::vector<std::string> lines;
  try {
    lines = readTextLines(name, kLinesNeeded);
  } catch (const FileError& failure) {
    throw RunEnded(exit_status::kConfiguration,
                   "amaint: configuration file: " + std::string(failure.what()));
  }
  if (lines.empty()) {
    throw RunEnded(exit_status::kConfiguration, "amaint: configuration file " + name + " is empty");
  }
  if (lines.size() < kLinesNeeded) {
    throw RunEnded(exit_status::kConfiguration,
                   "amaint: configuration file " + name + " ends after line " +
                       std::to_string(lines.size()) + "; the door's file has at least 5 lines");
  }
}

void runBatch(Console& console, RunState& state, const Operations& operations) {
  // The run lock is held from here to the end of the run.
  beginWriting(console, state);
  // The activity is set before each step so that a failure's report names the step it stopped in.
  state.activity = "message purge";
  operations.purgeMessages(console, state);
  state.activity = "user purge";
  operations.purgeUsers(console, state);
}

int runMaintenance(Console& console, std::string_view tail, RunState& state,
                   const Operations& operations, std::string& report) {
  report.clear();
  try {
    const CommandLine commandLine = parseCommandTail(tail);
    if (!commandLine.valid) {
      showUsageScreen(console);
      return exit_status::kUsage;
    }
    state.runMode = commandLine.runMode;
    state.messageDayLimitText = commandLine.messageDayLimitText;
    state.userDayLimitText = commandLine.userDayLimitText;
    checkConfigurationFile(commandLine.configurationFileName);
    if (state.runMode == RunMode::Batch) {
      runBatch(console, state, operations);
    } else {
      // What an interrupted run left is finished before the menu appears.
      beginWriting(console, state);
      // The lock is let go again before the menu waits for the operator.
      endWriting(state);
      MainMenu(console, state, operations);
    }
    return exit_status::kOk;
  } catch (const RunEnded& end) {
    report = end.what();
    return end.status();
  } catch (const FileError& failure) {
    // A FileError becomes a run end through endOfRunFor, with the activity that was under way.
    const RunEnded end = endOfRunFor(failure, state.activity);
    report = end.what();
    return end.status();
  } catch (const FormatError& failure) {
    report = "amaint: " + state.activity + ": " + failure.what();
    return exit_status::kDataError;
  } catch (const InputEnded& ended) {
    report = "amaint: " + state.activity + ": " + ended.what();
    return exit_status::kInputEnded;
  } catch (const std::exception& failure) {
    report = "amaint: " + state.activity + ": " + failure.what();
    return exit_status::kSoftware;
  }
}

int maintenanceMain(int argc, char** argv) {
  // argv[0] is skipped when there is one; argc of zero gives an empty list.
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const std::string tail = commandTailFromArguments(arguments);
  std::unique_ptr<Console> console = makeConsole();
  RunState state;
  std::string report;
  const int status = runMaintenance(*console, tail, state, realOperations(), report);
  finishConsole(*console);
  writeReport(report);
  for (const std::string& warning : takeFileWarnings()) {
    writeReport("amaint: warning: " + warning);
  }
  return status;
}

}  // namespace amorada
