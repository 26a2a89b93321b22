/*
 * Keeps the NIGHTS record in AMBACKUP. It reads the record, parses its lines leniently, tells
 * which night kept a given generation, and rewrites the record whole when a generation is kept. A
 * process-wide RunNight holds the program name and, once numbered, this run's night. So beginNight
 * has to come before a run's first kept generation, and thisRunsNight numbers the night from the
 * lines read at that moment. recordKeptGeneration reads the record, takes the run's night, drops
 * lines whose generations no longer stand, appends the new line, and writes the text beside the
 * record before renaming it into place.
 */
#include "door/backup_nights.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <sstream>
#include <utility>

#include "door/backups.h"
#include "door/run_record.h"
#include "shared/descriptor.h"
#include "shared/folder.h"

namespace amorada {

namespace {

// Three files of at most 99 generations each, a line of less than 100 bytes for each: a larger
// file under the name is none of ours.
constexpr std::size_t kMostRecordBytes = std::size_t{64} * 1024;

// Formats the modification time as seconds, a dot, and nanoseconds padded to nine digits: 12 s and
// 5 ns give 12.000000005. The record is written and compared with this same text, so both sides
// must go through this function.
std::string timeOf(const struct stat& status) {
  char text[48];
  std::snprintf(text, sizeof text, "%lld.%09ld", static_cast<long long>(status.st_mtim.tv_sec),
                static_cast<long>(status.st_mtim.tv_nsec));
  return text;
}

struct RunNight {
  std::string program;
  std::optional<Night> night;
};

// A function-local static, made on first use and shared by every function here for the life of the
// process.
RunNight& runNight() {
  static RunNight current;
  return current;
}

// The name given to beginNight wins; otherwise the glibc short invocation name is used, and amaint
// when that is empty.
std::string programName() {
  const std::string& program = runNight().program;
  if (!program.empty()) {
    return program;
  }
  std::string name = program_invocation_short_name;
  return name.empty() ? std::string("amaint") : name;
}

// Every generation of `file` standing in `folder`, and the work file about to become one.
bool sameFile(const NightLine& line, const struct stat& status) {
  // Same file by device and inode, which a rename keeps.
  return line.device == static_cast<unsigned long long>(status.st_dev) &&
         line.inode == static_cast<unsigned long long>(status.st_ino);
}

bool sameStamp(const NightLine& line, const struct stat& status) {
  // Same content stamp: both the size and the formatted modification time must match.
  return line.size == static_cast<long long>(status.st_size) && line.time == timeOf(status);
}

bool isNumber(std::string_view text) {
  // Digits only, at most 20 of them, the length of the largest unsigned long long.
  return !text.empty() && text.size() <= 20 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::vector<StandingGeneration> standingGenerations(const Folder& folder, const std::string& file) {
  std::vector<StandingGeneration> found;
  // Generation 0 is the bare name, so the loop looks at 100 names, from NAME to NAME.99, and
  // counts only regular files.
  for (int generation = 0; generation <= kMostGenerations; ++generation) {
    struct stat status {};
    if (folder.holds(generationName(file, generation), &status) && S_ISREG(status.st_mode)) {
      found.push_back({generation, status});
    }
  }
  return found;
}

bool isRestoredFile(std::string_view name) {
  return std::find(std::begin(kRestoredFiles), std::end(kRestoredFiles), name) !=
         std::end(kRestoredFiles);
}

std::string nightLineText(const NightLine& line) {
  return std::to_string(line.night.number) + " " + line.night.time + " " + line.night.program +
         " " + line.file + " " + std::to_string(line.device) + " " + std::to_string(line.inode) +
         " " + std::to_string(line.size) + " " + line.time + "\n";
}

std::vector<NightLine> nightLinesIn(std::string_view text) {
  std::vector<NightLine> lines;
  std::istringstream input{std::string(text)};
  std::string row;
  while (std::getline(input, row)) {
    std::istringstream fields(row);
    std::string number, date, clock, program, file, device, inode, size, time, extra;
    // Each row needs exactly nine whitespace-separated fields; the date and the clock are two of
    // them, joined again with one space below. A number of at most 9 digits keeps std::stoi within
    // int (999999999 fits). A file not among kRestoredFiles is dropped, and any row that fails is
    // skipped rather than fatal.
    if (!(fields >> number >> date >> clock >> program >> file >> device >> inode >> size >>
          time) ||
        (fields >> extra) || !isNumber(number) || number.size() > 9 || !isNumber(device) ||
        !isNumber(inode) || !isNumber(size) || date.size() != 10 || clock.size() != 8 ||
        !isRestoredFile(file)) {
      continue;
    }
    NightLine line;
    line.night = {std::stoi(number), date.append(" ").append(clock), program};
    line.file = file;
    line.device = std::stoull(device);
    line.inode = std::stoull(inode);
    line.size = std::stoll(size);
    line.time = time;
    lines.push_back(std::move(line));
  }
  return lines;
}

std::optional<Night> nightOf(const std::vector<NightLine>& lines, std::string_view file,
                             const struct stat& kept) {
  // The surest first: the same file unchanged; then one whose inode changed (FAT mounted again);
  // then a link the door wrote into before the run replaced the file.
  const auto rules = {
      +[](const NightLine& line, const struct stat& status) {
        return sameFile(line, status) && sameStamp(line, status);
      },
      +[](const NightLine& line, const struct stat& status) { return sameStamp(line, status); },
      +[](const NightLine& line, const struct stat& status) { return sameFile(line, status); },
  };
  // The unary plus turns each lambda into a function pointer, so the three share one type. Each
  // rule runs over all lines before the next, weaker one. Lines are scanned from the end, so the
  // line written last wins, which is the one recordKeptGeneration appends.
  for (const auto rule : rules) {
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
      if (line->file == file && rule(*line, kept)) {
        return line->night;
      }
    }
  }
  return std::nullopt;
}

std::vector<NightLine> readBackupNights(const Folder& folder) {
  struct stat status {};
  if (!folder.holds(kBackupNightsName, &status) || !S_ISREG(status.st_mode) ||
      static_cast<std::size_t>(status.st_size) > kMostRecordBytes) {
    return {};
  }
  Descriptor file = folder.openToRead(kBackupNightsName);
  // Asks for one byte more than the limit, so a record that grew past it since the stat fills the
  // buffer and is refused at the check below.
  std::string text(kMostRecordBytes + 1, '\0');
  const std::size_t got = readAllAt(file.get(), file.name(), text.data(), text.size(), 0);
  file.close();
  if (got > kMostRecordBytes) {
    return {};
  }
  text.resize(got);
  return nightLinesIn(text);
}

Night thisRunsNight(const std::vector<NightLine>& recorded) {
  RunNight& current = runNight();
  // The night is numbered once per run, one past the highest number in `recorded`: lines of nights
  // 3 and 5 give 6, and no lines give 1. Later calls return it unchanged, whatever they are
  // passed.
  if (!current.night) {
    int last = 0;
    for (const NightLine& line : recorded) {
      last = std::max(last, line.night.number);
    }
    current.night = Night{last + 1, logTimestamp(), programName()};
  }
  return *current.night;
}

std::optional<Night> keptThisRun() {
  return runNight().night;
}

void beginNight(std::string program) {
  // Clears the night as well, so the next kept generation numbers a new one.
  runNight() = RunNight{std::move(program), std::nullopt};
}

void recordKeptGeneration(const Folder& folder, const std::string& file, const struct stat& kept) {
  if (!isRestoredFile(file)) {
    return;
  }
  const DoorAccess access = doorAccess();
  // Read fresh, so numbering and pruning see the record as it is on disk now.
  const std::vector<NightLine> recorded = readBackupNights(folder);
  NightLine added;
  added.night = thisRunsNight(recorded);
  added.file = file;
  added.device = static_cast<unsigned long long>(kept.st_dev);
  added.inode = static_cast<unsigned long long>(kept.st_ino);
  added.size = static_cast<long long>(kept.st_size);
  added.time = timeOf(kept);
  std::string text;
  // Lines are regrouped in kRestoredFiles order and keep their order within each file.
  for (const std::string_view name : kRestoredFiles) {
    const std::vector<StandingGeneration> standing = standingGenerations(folder, std::string(name));
    for (const NightLine& line : recorded) {
      const bool stands =
          std::any_of(standing.begin(), standing.end(), [&](const auto& generation) {
            return sameFile(line, generation.status) || sameStamp(line, generation.status);
          });
      // A line stays only if some standing generation of its own file still matches it by inode or
      // by stamp. The old line for the very inode being kept under this name is dropped, because
      // `added` replaces it.
      if (line.file == name && stands && !(sameFile(line, kept) && line.file == file)) {
        text += nightLineText(line);
      }
    }
  }
  // Appended last, so nightOf's backward scan prefers it.
  text += nightLineText(added);

  // Written beside and renamed into place: the record is whole under its name at every moment.
  // Given the door's access silently, as a backup's copy.
  const std::string work = std::string(kBackupNightsName) + ".NEW";
  folder.remove(work);  // left by a run cut short
  folder.writeSmallFile({.work = work, .name = kBackupNightsName, .reportAs = ""}, text, access);
}

}  // namespace amorada
