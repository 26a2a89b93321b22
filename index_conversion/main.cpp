/*
 * Entry point of amixcvrt, which converts the old user index once and exits with one of the
 * statuses its help text lists. The order of steps matters: arguments are settled before any
 * console is made, the program then enters the door folder and may change user there before a door
 * file is opened, and only then does the conversion run on a console. The console is finished
 * before the report lines are written, and endProgram turns the report and the conversion's status
 * into the exit status.
 */
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "index_conversion/index_conversion.h"
#include "shared/console.h"
#include "shared/program_options.h"
#include "shared/run_as_owner.h"

namespace {

// Name and help text handed to takeNoArguments, which answers --help, -h, --version and -V or
// refuses any other argument.
constexpr amorada::ProgramInfo kAmixcvrt{
    "amixcvrt",
    "amixcvrt - convert the old Amorada user index into per-letter index files\n"
    "\n"
    "Usage: amixcvrt                 convert AMAST.INX; asks nothing\n"
    "       amixcvrt --help | -h     this text\n"
    "       amixcvrt --version | -V  the version\n"
    "\n"
    "Run once in the door's directory when moving up from a release of the door\n"
    "that kept its user index in AMAST.INX. Every entry is checked before any is\n"
    "written; the entries are then appended to the index files, unless every one\n"
    "ends its index file already (a conversion made before: nothing is written).\n"
    "\n"
    "Files, in the current directory (names matched without regard to case):\n"
    "  AMAST.INX                        the old index, read only\n"
    "  AMINDEX.A .. AMINDEX.Z, AMINDEX  the per-letter index files, appended to\n"
    "  AMAINT.PND                       while it is there, run amaint first\n"
    "\n"
    "Exit status:\n"
    "  0    done\n"
    "  64   an argument was given\n"
    "  65   AMAST.INX is not an index that can be read (nothing written)\n"
    "  70   internal error\n"
    "  74   a file operation failed, or standard output could not be written\n"
    "  75   another program is working here, or AMAINT.PND is there\n"
    "       (nothing written)\n"
    "  77   run as root in a folder of root's that others may write (nothing\n"
    "       opened), or the change to the folder's owner failed\n"
    "  130  interrupted at a terminal\n"
    "\n"
    "See amixcvrt(1) and amaint(1).\n"};

}  // namespace

int main(int argc, char** argv) {
  amorada::openClosedStandardDescriptors();
  // argv[0] is skipped when present; with argc 0 both ends are argv, so the list is empty rather
  // than reading past the array.
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Answered before the console is made: the terminal stays as it is.
  if (const std::optional<int> status =
          amorada::takeNoArguments(kAmixcvrt, arguments, std::cout, std::cerr)) {
    // A set status means help, version or a refusal was answered, so the program ends without
    // touching the door folder.
    return amorada::finishStandardOutput("amixcvrt", *status);
  }
  // Root in another user's folder works as that user from here on, before any file of the door
  // is opened; root's folder that others may write is refused.
  std::string runningAs;
  // enterDoorFolder fills runningAs; it stays empty when no change of user is to be reported.
  if (const std::optional<int> refused =
          amorada::enterDoorFolder(amorada::planRunHere("amixcvrt"), runningAs)) {
    return amorada::finishStandardOutput("amixcvrt", *refused);
  }
  std::unique_ptr<amorada::Console> console = amorada::makeConsole();
  std::string report;
  // The conversion writes its lines into report instead of printing them while the console is in
  // use.
  const int status = amorada::runIndexConversion(*console, report);
  // The console is finished first, so the lines below are written after it is put back.
  amorada::finishConsole(*console);
  // The user the program worked as is reported last, after the console is gone.
  if (!runningAs.empty()) {
    amorada::writeReport("amixcvrt: " + runningAs);
  }
  return amorada::endProgram("amixcvrt", report, status);
}
