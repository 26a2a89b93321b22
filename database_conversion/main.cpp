/*
 * Entry point of amconv. Arguments are answered or refused first, then the door's folder is
 * entered, then the conversion runs on a console that is finished before the program ends with the
 * conversion's status and report line. The order is kept so that a help or version request leaves
 * the terminal untouched, and no door file is opened before the folder's owner is settled.
 */
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "database_conversion/database_conversion.h"
#include "shared/console.h"
#include "shared/program_options.h"
#include "shared/run_as_owner.h"

namespace {

// The help text printed for --help; its exit-status table names the statuses that this program and
// runDatabaseConversion return.
constexpr amorada::ProgramInfo kAmconv{
    "amconv",
    "amconv - convert an Amorada user master file to 387-byte records\n"
    "\n"
    "Usage: amconv                 convert AMAST.DAT once \"Continue? <Y/N>: \" is\n"
    "                              answered Y\n"
    "       amconv --help | -h     this text\n"
    "       amconv --version | -V  the version\n"
    "\n"
    "Run once in the door's directory when moving up from release 1.0, 1.1 or\n"
    "1.2 of the door; every user keeps its record number. A file that is not a\n"
    "whole number of 165-byte records, or that reads as 387-byte records\n"
    "already, is refused before the question.\n"
    "\n"
    "Files, in the current directory (names matched without regard to case):\n"
    "  AMAST.DAT   the user master file: 165-byte records in, 387-byte out\n"
    "  AMAST.NEW   the work file, renamed over AMAST.DAT once complete\n"
    "  AMAINT.PND  while it is there, run amaint first\n"
    "\n"
    "Exit status:\n"
    "  0    done, or the question answered with anything but Y\n"
    "  64   an argument was given\n"
    "  65   AMAST.DAT is not a file of 165-byte records, or holds more than 32767\n"
    "  66   standard input ended at the question\n"
    "  70   internal error\n"
    "  74   a file operation failed (a missing AMAST.DAT included), or standard\n"
    "       output could not be written\n"
    "  75   another program is working here, or AMAINT.PND is there\n"
    "       (nothing written)\n"
    "  77   run as root in a folder of root's that others may write (nothing\n"
    "       opened), or the change to the folder's owner failed\n"
    "  130  interrupted at a terminal\n"
    "\n"
    "See amconv(1) and amaint(1).\n"};

}  // namespace

int main(int argc, char** argv) {
  amorada::openClosedStandardDescriptors();
  // argv[0] is skipped only when argc is positive, so an empty argv gives no arguments instead of
  // a range that starts past its end.
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Answered before the console is made: the terminal stays as it is.
  if (const std::optional<int> status =
          amorada::takeNoArguments(kAmconv, arguments, std::cout, std::cerr)) {
    return amorada::finishStandardOutput("amconv", *status);
  }
  // Root in another user's folder works as that user from here on, before any file of the door
  // is opened; root's folder that others may write is refused.
  std::string runningAs;
  // A value here means the folder was refused or the change of owner failed, and nothing of the
  // door has been opened; runningAs stays empty unless the run now works as another user.
  if (const std::optional<int> refused =
          amorada::enterDoorFolder(amorada::planRunHere("amconv"), runningAs)) {
    return amorada::finishStandardOutput("amconv", *refused);
  }
  std::unique_ptr<amorada::Console> console = amorada::makeConsole();
  std::string report;
  const int status = amorada::runDatabaseConversion(*console, report);
  // This runs whether the conversion succeeded or failed, before anything goes to standard error.
  amorada::finishConsole(*console);
  if (!runningAs.empty()) {
    amorada::writeReport("amconv: " + runningAs);
  }
  // report stays empty when the conversion completes or the question is answered with anything but
  // Y.
  return amorada::endProgram("amconv", report, status);
}
