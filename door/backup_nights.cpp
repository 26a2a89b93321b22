#include "door/backup_nights.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <utility>

#include "door/backups.h"
#include "door/run_record.h"
#include "shared/descriptor.h"
#include "shared/durable_files.h"
#include "shared/fault_injection.h"
#include "shared/file_error.h"

namespace amorada {

using fault_injection::checkpoint;

namespace {

// Three files of at most 99 generations each, a line of less than 100 bytes for each: a larger
// file under the name is none of ours.
constexpr std::size_t kMostRecordBytes = std::size_t{64} * 1024;
constexpr int kMostGenerations = 99;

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

RunNight& runNight() {
  static RunNight current;
  return current;
}

std::string programName() {
  const std::string& program = runNight().program;
  if (!program.empty()) {
    return program;
  }
  std::string name = program_invocation_short_name;
  return name.empty() ? std::string("amaint") : name;
}

// Every generation of `file` standing in `folder`, and the work file about to become one.
std::vector<struct stat> standingGenerations(int folder, const std::string& file) {
  std::vector<struct stat> found;
  for (int generation = 0; generation <= kMostGenerations; ++generation) {
    struct stat status {};
    if (standsIn(folder, generationName(file, generation), &status) && S_ISREG(status.st_mode)) {
      found.push_back(status);
    }
  }
  return found;
}

bool sameFile(const NightLine& line, const struct stat& status) {
  return line.device == static_cast<unsigned long long>(status.st_dev) &&
         line.inode == static_cast<unsigned long long>(status.st_ino);
}

bool sameStamp(const NightLine& line, const struct stat& status) {
  return line.size == static_cast<long long>(status.st_size) && line.time == timeOf(status);
}

bool isNumber(std::string_view text) {
  return !text.empty() && text.size() <= 20 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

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
  for (const auto rule : rules) {
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
      if (line->file == file && rule(*line, kept)) {
        return line->night;
      }
    }
  }
  return std::nullopt;
}

std::vector<NightLine> readBackupNights(int folder) {
  struct stat status {};
  if (!standsIn(folder, kBackupNightsName, &status) || !S_ISREG(status.st_mode) ||
      static_cast<std::size_t>(status.st_size) > kMostRecordBytes) {
    return {};
  }
  const std::string where = std::string(kBackupFolderName) + "/" + kBackupNightsName;
  checkpoint("open", where);
  const int fd =
      ::openat(folder, kBackupNightsName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    throw FileError("open", where, errno);
  }
  Descriptor file(fd, where);
  std::string text(kMostRecordBytes + 1, '\0');
  const std::size_t got = readAllAt(fd, where, text.data(), text.size(), 0);
  file.close();
  if (got > kMostRecordBytes) {
    return {};
  }
  text.resize(got);
  return nightLinesIn(text);
}

Night thisRunsNight(const std::vector<NightLine>& recorded) {
  RunNight& current = runNight();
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
  runNight() = RunNight{std::move(program), std::nullopt};
}

void recordKeptGeneration(int folder, const std::string& file, const struct stat& kept) {
  if (!isRestoredFile(file)) {
    return;
  }
  const DoorAccess access = doorAccess();
  const std::vector<NightLine> recorded = readBackupNights(folder);
  NightLine added;
  added.night = thisRunsNight(recorded);
  added.file = file;
  added.device = static_cast<unsigned long long>(kept.st_dev);
  added.inode = static_cast<unsigned long long>(kept.st_ino);
  added.size = static_cast<long long>(kept.st_size);
  added.time = timeOf(kept);
  std::string text;
  for (const std::string_view name : kRestoredFiles) {
    const std::vector<struct stat> standing = standingGenerations(folder, std::string(name));
    for (const NightLine& line : recorded) {
      const bool stands = std::any_of(standing.begin(), standing.end(), [&](const auto& status) {
        return sameFile(line, status) || sameStamp(line, status);
      });
      if (line.file == name && stands && !(sameFile(line, kept) && line.file == file)) {
        text += nightLineText(line);
      }
    }
  }
  text += nightLineText(added);

  const std::string work = std::string(kBackupNightsName) + ".NEW";
  const std::string where = std::string(kBackupFolderName) + "/";
  checkpoint("delete", where + work);
  if (::unlinkat(folder, work.c_str(), 0) != 0 && errno != ENOENT) {
    throw FileError("delete", where + work, errno);
  }
  Descriptor record(createInBackupFolder(folder, work), where + work);
  WorkFileGuard unfinished(where + work);
  giveDoorAccess(record.get(), "", access, AccessKind::kBackupCopy);
  writeAll(record.get(), where + work, reinterpret_cast<const std::uint8_t*>(text.data()),
           text.size(), 0, false);
  syncDescriptor(record.get(), where + work);
  record.close();
  checkpoint("rename", where + work);
  if (::renameat(folder, work.c_str(), folder, kBackupNightsName) != 0) {
    throw FileError("rename", where + work, errno);
  }
  unfinished.keep();
}

}  // namespace amorada
