#include "amaint/start_up.h"
#include "amaint/message_purge_screen.h"
#include "amaint/status_row.h"
#include "amaint/user_purge_screen.h"
#include "door/run_record.h"

#include "shared/ascii_case.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>

#include "door/pending_work.h"
#include "door/user_master_file.h"
#include "shared/exit_status.h"
#include "shared/failure_status.h"
#include "shared/file_error.h"
#include "shared/format_error.h"
#include "shared/program_options.h"
#include "shared/report_text.h"
#include "shared/run_as_owner.h"
#include "shared/text_file.h"
#include "shared/text_numbers.h"

namespace amorada {

std::string commandTailFromArguments(const std::vector<std::string>& arguments) {
  std::string tail;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) {
      tail += ' ';
    }
    tail += arguments[i];
  }
  tail.erase(0, std::min(tail.find_first_not_of(' '), tail.size()));
  return upperCased(std::move(tail));
}

namespace {

std::string withoutTrailingBlanks(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

}  // namespace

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
    s = tail.find(' ', m);
  }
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
  line.userDayLimitText = std::string(tail.substr(c));
  return line;
}

namespace {

// The argument of the tail that starts at `from`: up to the next blank.
std::string_view wordAt(std::string_view tail, std::size_t from) {
  const std::string_view rest = tail.substr(from);
  return rest.substr(0, rest.find(' '));
}

// The configuration file's name as typed: after the leading slash, up to a blank or a keyword.
std::string_view configurationWord(std::string_view tail) {
  std::string_view word = wordAt(tail, 1);
  for (const std::string_view keyword : {"/MDAYS:", "/CDAYS:"}) {
    word = word.substr(0, word.find(keyword));
  }
  return word;
}

// The first keyword that stands twice in the tail, or "".
std::string_view keywordGivenTwice(std::string_view tail) {
  for (const std::string_view keyword : {"/MDAYS:", "/CDAYS:"}) {
    const std::size_t first = tail.find(keyword);
    if (first != std::string_view::npos &&
        tail.find(keyword, first + keyword.size()) != std::string_view::npos) {
      return keyword;
    }
  }
  return {};
}

}  // namespace

std::string commandLineProblem(std::string_view tail, const CommandLine& line) {
  constexpr auto npos = std::string_view::npos;
  std::string problem;
  if (!line.valid) {
    const std::size_t m = tail.find("/MDAYS:");
    const std::size_t c = tail.find("/CDAYS:");
    if (tail.empty()) {
      problem =
          "no configuration file given (amaint /FILE.CFG for the menu, amaint /FILE.CFG "
          "/MDAYS:m /CDAYS:c for a batch run)";
    } else if (tail.front() != '/') {
      problem = std::string(wordAt(tail, 0)) +
                ": the configuration file's name is written with a / in front, as in "
                "/AMORADA.CFG";
    } else if (m == npos) {
      problem = std::string(wordAt(tail, c)) + " is given without /MDAYS:; a batch run takes both";
    } else if (c == npos) {
      problem = std::string(wordAt(tail, m)) + " is given without /CDAYS:; a batch run takes both";
    } else {
      problem = "/MDAYS: comes before /CDAYS:, as in /FILE.CFG /MDAYS:m /CDAYS:c";
    }
  } else if (const std::string_view twice = keywordGivenTwice(tail); !twice.empty()) {
    // The parse takes the first /MDAYS:; a second one (a unit's quoted name holding a keyword,
    // a crontab line edited twice) would be ignored, and the run purge by another limit than
    // the one the line ends with.
    problem = std::string(twice) +
              " is given twice; a batch run takes each keyword once, as in /FILE.CFG /MDAYS:m "
              "/CDAYS:c";
  } else if (line.runMode == RunMode::Batch && !isDayLimit(line.messageDayLimitText)) {
    problem = "/MDAYS:" + line.messageDayLimitText + ": the day limit is not a number of days";
  } else if (line.runMode == RunMode::Batch && !isDayLimit(line.userDayLimitText)) {
    problem = "/CDAYS:" + line.userDayLimitText + ": the day limit is not a number of days";
  } else if (const std::string_view name = configurationWord(tail); name.find('/') != npos) {
    // DOS's command tail has no folders: "/BBS/DOORS/X.CFG" would be cut at the second slash.
    return "amaint: /" + std::string(name) +
           ": amaint reads the configuration file from the current folder, which must be the "
           "door's; in a crontab: cd /path/to/door && amaint /" +
           std::string(name.substr(name.rfind('/') + 1)) + " /MDAYS:m /CDAYS:c";
  } else {
    return "";
  }
  return "amaint: " + problem + "; see amaint --help";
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

void checkConfigurationFile(const std::string& name) {
  constexpr std::size_t kLinesNeeded = 5;
  // The door's five lines are short (names, paths, a phone number): 64 KiB is room for all of
  // them many times over, and bounds what a file without line ends can cost.
  constexpr std::size_t kMostBytes = std::size_t{64} * 1024;
  std::vector<std::string> lines;
  try {
    lines = readTextLines(name, kLinesNeeded, kMostBytes);
  } catch (const FileError& failure) {
    throw RunEnded(
        exit_status::kConfiguration,
        "amaint: configuration file: " + std::string(failure.what()) + rootFileAdvice(failure));
  } catch (const FormatError& refused) {
    throw RunEnded(exit_status::kConfiguration, "amaint: configuration file " +
                                                    std::string(refused.what()) +
                                                    "; it is not the door's configuration file");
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

void refuseReadOnlyFolder() {
  struct statvfs folder {};
  if (::statvfs(".", &folder) == 0 && (folder.f_flag & ST_RDONLY) != 0) {
    throw RunEnded(exit_status::kFileFailure,
                   std::string("amaint: the door directory is read-only (") + std::strerror(EROFS) +
                       "); nothing was changed");
  }
}

void runBatch(Console& console, RunState& state, const Operations& operations) {
  // The run lock is held from here to the end of the run.
  beginWriting(console, state);
  state.activity = "message purge";
  operations.purgeMessages(console, state);
  state.activity = "user purge";
  operations.purgeUsers(console, state);
}

int runMaintenance(Console& console, std::string_view tail, RunState& state,
                   const Operations& operations, std::string& report) {
  report.clear();
  // However the run ends, its record goes before it lets the run lock go.
  struct RecordGoes {
    RunState& state;
    ~RecordGoes() { state.runRecord.reset(); }
  } recordGoes{state};
  try {
    const CommandLine commandLine = parseCommandTail(tail);
    // A day limit that is not a number of days would be read as another number than meant
    // (an empty one as 0, which purges everything older than today): the command line is
    // refused before anything is opened, with the usage screen and one line that names what
    // is wrong (a crontab's log may be read by nobody; its standard error is mailed).
    if (const std::string problem = commandLineProblem(tail, commandLine); !problem.empty()) {
      showUsageScreen(console);
      report = problem;
      return exit_status::kUsage;
    }
    state.runMode = commandLine.runMode;
    state.messageDayLimitText = commandLine.messageDayLimitText;
    state.userDayLimitText = commandLine.userDayLimitText;
    checkConfigurationFile(commandLine.configurationFileName);
    // A user master file that amconv has not converted yet would be read as other records than
    // its users: refused before the run lock's recovery writes anything, in either mode.
    if (const std::optional<std::string> refusal = oldLayoutRefusal()) {
      throw RunEnded(exit_status::kDataError, "amaint: " + *refusal);
    }
    // Every run may write (the recovery of an interrupted run, the purges, the marks of the
    // review): a folder mounted read-only is said so at once, not by the first write's failure.
    refuseReadOnlyFolder();
    if (state.runMode == RunMode::Batch) {
      runBatch(console, state, operations);
    } else {
      // What an interrupted run left is finished before the menu appears.
      beginWriting(console, state);
      endWriting(state);
      MainMenu(console, state, operations);
    }
    finishRunRecord(state);
    return exit_status::kOk;
  } catch (const std::exception& failure) {
    FailureEnd end = failureEnd("amaint", state.activity, failure);
    report = std::move(end.line);
    return end.status;
  }
}

namespace {

constexpr ProgramInfo kAmaint{
    "amaint",
    "amaint - review and purge the users and messages of the Amorada door\n"
    "\n"
    "Usage: amaint /FILE.CFG                    the main menu\n"
    "       amaint /FILE.CFG /MDAYS:m /CDAYS:c  batch run: purge messages older\n"
    "                                           than m days, then users not seen\n"
    "                                           for c days, and end\n"
    "       amaint --help | -h                  this text\n"
    "       amaint --version | -V               the version\n"
    "\n"
    "FILE.CFG is the door's configuration file (at least five lines). A day\n"
    "limit is digits, optionally a point and more digits, with a minus sign in\n"
    "front for -1 (today's messages and visitors too): 30, 0, 30.5, -1. Keywords\n"
    "and the file name are taken in any case; anything else on the command line\n"
    "shows the usage screen. Without a terminal the screen's rows are written as\n"
    "plain lines, after a line with the date, the time, the version and the\n"
    "command line, and before a line with what was done and the exit status.\n"
    "\n"
    "Files, in the current directory (names matched without regard to case):\n"
    "  AMAST.DAT                          the user master file\n"
    "  AMSG.DAT, AMSG.INX                 the message store and its index\n"
    "  AMINDEX.A .. AMINDEX.Z, AMINDEX    the per-letter user index files\n"
    "  AMAST.NEW, AMSG.NEW, AMSG.INX.NEW  work files\n"
    "  AMAINT.PND                         a change under way, for the next run\n"
    "  AMAINT.RUN                         a run at work; one left: a run killed\n"
    "  AMAINT.ERR                         why a new message store was refused\n"
    "\n"
    "Exit status:\n"
    "  0    done\n"
    "  64   invalid command line\n"
    "  65   a data file that cannot be taken as it is\n"
    "  66   standard input ended\n"
    "  70   internal error\n"
    "  74   a file operation failed, or standard output could not be written\n"
    "  75   try again later: another program or the door holds a lock\n"
    "  77   run as root in a folder of root's that others may write (nothing\n"
    "       opened), or the change to the folder's owner failed\n"
    "  78   unusable configuration file\n"
    "  130  interrupted at a terminal\n"
    "\n"
    "See amaint(1).\n"};

}  // namespace

std::string logStartLine(std::string_view timestamp, const std::vector<std::string>& arguments) {
  std::string line = std::string(timestamp) + " amaint " + std::string(kPackageVersion) + ":";
  for (const std::string& argument : arguments) {
    line += ' ' + escapedForReport(argument);
  }
  return line;
}

std::string logEndLine(std::string_view timestamp, const RunState& state, int status) {
  return std::string(timestamp) +
         " amaint: " + plural(state.messagesRemoved, "message", "messages") + " removed (" +
         std::to_string(state.markedMessagesRemoved) + " of them marked by the door), " +
         plural(state.usersRemoved, "user", "users") + " removed, " +
         (state.indexRebuilt ? "index files rebuilt" : "index files not rebuilt") +
         "; exit status " + std::to_string(status);
}

int maintenanceMain(int argc, char** argv) {
  openClosedStandardDescriptors();
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Answered before the console is made: the terminal stays as it is.
  if (const std::optional<int> status = answerInfoOption(kAmaint, arguments, std::cout)) {
    return finishStandardOutput("amaint", *status);
  }
  // Root in another user's folder works as that user from here on, before any file of the door
  // is opened; root's folder that others may write is refused.
  std::string runningAs;
  if (const std::optional<int> refused = enterDoorFolder(planRunHere("amaint"), runningAs)) {
    return finishStandardOutput("amaint", *refused);
  }
  const std::string tail = commandTailFromArguments(arguments);
  std::unique_ptr<Console> console = makeConsole();
  // Without a terminal the screen goes to a log as plain lines: the run is framed there by a
  // line that says when and how it was started and one that says what it did. A terminal's
  // screen shows neither.
  const bool logged = dynamic_cast<ScreenConsole*>(console.get()) != nullptr;
  if (logged) {
    // A run killed before its last line left its record: said here, where the killed run's log
    // has its gap.
    std::string start = logStartLine(logTimestamp(), arguments);
    if (const std::optional<std::string> interrupted = interruptedRunStart()) {
      start += " (the run of " + *interrupted + " was interrupted)";
    }
    std::cout << start << std::endl;  // there if the run dies
    if (!runningAs.empty()) {
      std::cout << logTimestamp() << " amaint: " << runningAs << std::endl;
    }
  }
  RunState state;
  std::string report;
  const int status = runMaintenance(*console, tail, state, realOperations(), report);
  finishConsole(*console);
  if (logged) {
    std::cout << logEndLine(logTimestamp(), state, status) << std::endl;
  } else if (!runningAs.empty()) {
    writeReport("amaint: " + runningAs);  // the screen is gone: said after it
  }
  return endProgram("amaint", report, status);
}

}  // namespace amorada
