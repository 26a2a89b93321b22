// Which night kept each generation in AMBACKUP: the record AMBACKUP/NIGHTS. A night is one run
// that kept a backup of AMAST.DAT, AMSG.DAT or AMSG.INX (amaint's night, a repair, a restore),
// numbered one more than any night recorded before it, with the time it kept its first one. The
// restore goes back to the files as they stood before a night from it.
//
// One line a generation, written whole beside the record (NIGHTS.NEW), flushed and renamed into
// place before the generation takes its name:
//   NUMBER YYYY-MM-DD HH:MM:SS PROGRAM FILE DEVICE INODE SIZE SECONDS.NANOSECONDS
// A generation is known by its device and inode and its size and time, which a rename leaves as
// they are; on a file system that gives a file another inode when it is mounted again (FAT),
// by its size and time alone; a link the door wrote into before the run replaced the file, by
// its inode alone. Lines of generations no longer in AMBACKUP go when the record is next written.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace amorada {

class Folder;

inline constexpr const char* kBackupNightsName = "NIGHTS";

// The files a night is recorded for, which a restore puts back.
inline constexpr std::string_view kRestoredFiles[] = {"AMAST.DAT", "AMSG.DAT", "AMSG.INX"};
bool isRestoredFile(std::string_view name);

// A night: its number, when it kept its first backup, and the program that ran it.
struct Night {
  int number = 0;
  std::string time;     // "2026-12-13 03:00:01"
  std::string program;  // "amaint", "repair", "restore"

  bool operator==(const Night&) const = default;
};

// One line of the record.
struct NightLine {
  Night night;
  std::string file;  // upper case, as in AMBACKUP
  unsigned long long device = 0;
  unsigned long long inode = 0;
  long long size = 0;
  std::string time;  // SECONDS.NANOSECONDS of the generation's last change
};

// The lines of a record's text; lines that are not of this form are left out.
std::vector<NightLine> nightLinesIn(std::string_view text);
std::string nightLineText(const NightLine& line);

// The night that kept the generation `file` whose status is `kept`, as the lines know it.
std::optional<Night> nightOf(const std::vector<NightLine>& lines, std::string_view file,
                             const struct stat& kept);

// A generation of `file` standing in AMBACKUP as a regular file: its number and its status.
struct StandingGeneration {
  int generation = 0;
  struct stat status {};
};
// Every generation of `file` standing in the opened AMBACKUP, newest first. Looks only.
std::vector<StandingGeneration> standingGenerations(const Folder& folder, const std::string& file);

// The lines of the record in the opened AMBACKUP (none when there is none, or it is larger than
// any record of ours).
std::vector<NightLine> readBackupNights(const Folder& folder);

// This run's night: numbered when it first keeps a backup of a restored file (under the run
// lock), the same for every later one of the run.
Night thisRunsNight(const std::vector<NightLine>& recorded);

// This run's night when it has kept a backup of a restored file; none before.
std::optional<Night> keptThisRun();

// What this run is, for its night's line ("repair", "restore"; the program's name by default).
// A new run in the same process (the tests') starts a new night.
void beginNight(std::string program);

// Records that the generation about to take the name `file` in the opened AMBACKUP (its status
// `kept`) was kept tonight: the record written again beside and renamed into place, without the
// lines of generations no longer there. The record has the door's access, as a backup has.
void recordKeptGeneration(const Folder& folder, const std::string& file, const struct stat& kept);

}  // namespace amorada
