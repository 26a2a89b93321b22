/*
 * Finds the door's files by their fixed names whatever the case on disk, tells what kind of thing
 * stands under a name, and lists, checks and deletes names in the current directory. resolve does
 * the finding: one lstat for the exact spelling, else a listing of the directory matched ignoring
 * case, with chooseSpelling picking the exact or the only match. resolveName, fileExists and
 * fileStamp all go through resolve. Each system call passes the fault-injection checkpoint first,
 * and failures become a FileError carrying errno.
 */
#include "shared/door_names.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "shared/fault_injection.h"
#include "shared/file_error.h"

namespace amorada {

using fault_injection::checkpoint;

// The exact spelling wins even among several; without it a lone spelling is taken. For
// "AMAST.DAT", {"amast.dat"} gives 0 and {"amast.dat", "Amast.dat"} gives nullopt, as does an
// empty span.
std::optional<std::size_t> chooseSpelling(std::span<const std::string_view> spellings,
                                          std::string_view fixedName) {
  for (std::size_t i = 0; i < spellings.size(); ++i) {
    if (spellings[i] == fixedName) {
      return i;
    }
  }
  if (spellings.size() == 1) {
    return 0;
  }
  return std::nullopt;
}

// The slash stays with the directory part, so a base can be appended to it directly; "/AMAST.DAT"
// gives {"/", "AMAST.DAT"}.
std::pair<std::string, std::string> splitName(const std::string& name) {
  const auto slash = name.rfind('/');
  if (slash == std::string::npos) {
    return {"", name};
  }
  return {name.substr(0, slash + 1), name.substr(slash + 1)};
}

// Drops the slash that splitName left: "sub/" gives "sub" and "" gives ".". A lone "/" is kept,
// since dropping its only character would leave nothing.
std::string directoryOf(const std::string& dirPart) {
  if (dirPart.empty()) {
    return ".";
  }
  if (dirPart.size() == 1) {
    return dirPart;  // "/"
  }
  return dirPart.substr(0, dirPart.size() - 1);
}

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// exists false with the name unchanged means nothing matched, so a new file is made under the name
// as given.
struct Resolution {
  std::string name;
  bool exists = false;
};

Resolution resolve(const std::string& name) {
  const auto [dirPart, base] = splitName(name);
  // A name ending in a slash has no base to match, so it goes back untouched and counts as absent.
  if (base.empty()) {
    return {name, false};
  }
  checkpoint("stat", name);
  struct stat status {};
  // lstat: a name that is there, even as a dangling link, is the name on disk.
  if (::lstat(name.c_str(), &status) == 0) {
    return {name, true};
  }
  // ENOENT and ENOTDIR only say that this spelling is absent; any other failure (permission, I/O)
  // is thrown at once rather than taken as a reason to look for another spelling.
  if (errno != ENOENT && errno != ENOTDIR) {
    throw FileError("stat", name, errno);
  }

  std::vector<std::string> entries;
  try {
    entries = listDirectory(directoryOf(dirPart));
  } catch (const FileError& error) {
    if (error.error() == ENOENT || error.error() == ENOTDIR) {
      return {name, false};  // no such directory: opening the name will say so
    }
    throw;
  }
  std::vector<std::string_view> matches;
  for (const auto& entry : entries) {
    if (equalIgnoringCase(entry, base)) {
      matches.push_back(entry);
    }
  }
  if (matches.empty()) {
    return {name, false};
  }
  // An exact spelling found in the listing was missed by lstat, so it appeared between the two
  // looks; without one, the only match is taken.
  if (const std::optional<std::size_t> chosen = chooseSpelling(matches, base)) {
    return {dirPart + std::string(matches[*chosen]), true};  // the exact one appeared since
  }
  // Sorted so that the message lists the clashing names in the same order on every run.
  std::sort(matches.begin(), matches.end());
  std::string list;
  for (const auto& match : matches) {
    list += (list.empty() ? "" : ", ") + dirPart + std::string(match);
  }
  throw FileError("resolve", name, EEXIST, "several files match: " + list);
}

}  // namespace

std::string resolveName(const std::string& name) {
  return resolve(name).name;
}

bool fileExists(const std::string& name) {
  return resolve(name).exists;
}

// The second lstat may find the file gone after resolve saw it, and that also reads as "none".
// Device and inode tell a replaced file, while size and the nanosecond mtime tell a rewritten one.
std::string fileStamp(const std::string& name) {
  const Resolution found = resolve(name);
  if (!found.exists) {
    return "none";
  }
  checkpoint("stat", found.name);
  struct stat status {};
  if (::lstat(found.name.c_str(), &status) != 0) {
    if (errno == ENOENT) {
      return "none";
    }
    throw FileError("stat", found.name, errno);
  }
  return std::to_string(status.st_dev) + " " + std::to_string(status.st_ino) + " " +
         std::to_string(status.st_size) + " " + std::to_string(status.st_mtim.tv_sec) + "." +
         std::to_string(status.st_mtim.tv_nsec);
}

FileKind fileKindOf(mode_t mode) {
  if (S_ISREG(mode)) {
    return FileKind::kRegular;
  }
  if (S_ISDIR(mode)) {
    return FileKind::kDirectory;
  }
  if (S_ISLNK(mode)) {
    return FileKind::kSymbolicLink;
  }
  if (S_ISFIFO(mode)) {
    return FileKind::kFifo;
  }
  if (S_ISSOCK(mode)) {
    return FileKind::kSocket;
  }
  if (S_ISCHR(mode) || S_ISBLK(mode)) {
    return FileKind::kDevice;
  }
  return FileKind::kOther;
}

const char* kindName(FileKind kind) {
  switch (kind) {
    case FileKind::kRegular:
      return "a regular file";
    case FileKind::kDirectory:
      return "a directory";
    case FileKind::kSymbolicLink:
      return "a symbolic link";
    case FileKind::kFifo:
      return "a FIFO";
    case FileKind::kSocket:
      return "a socket";
    case FileKind::kDevice:
      return "a device";
    case FileKind::kOther:
      break;
  }
  return "not a file";
}

std::string irregularKind(const std::string& name) {
  struct stat status {};
  // A failing lstat, a missing name included, gives "", so the caller treats the name as a regular
  // file or as nothing.
  if (::lstat(name.c_str(), &status) != 0 || S_ISREG(status.st_mode)) {
    return "";
  }
  return kindName(fileKindOf(status.st_mode));
}

void refuseIrregular(const std::string& operation, const std::string& name,
                     const std::string& kind) {
  // The errno matches what an open without following links would report: ELOOP for a link, EISDIR
  // for a directory, EINVAL for anything else.
  const int error = kind == "a symbolic link" ? ELOOP : kind == "a directory" ? EISDIR : EINVAL;
  throw FileError(operation, name, error,
                  "is " + kind +
                      ", not a regular file; the door's files are never used through "
                      "links or special files");
}

std::vector<std::string> listDirectory(const std::string& directory) {
  checkpoint("scan", directory);
  std::unique_ptr<DIR, DirCloser> dir(::opendir(directory.c_str()));
  if (!dir) {
    throw FileError("scan", directory, errno);
  }
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure; errno is cleared first so that only a
    // non-zero value afterwards means failure.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) {
        throw FileError("scan", directory, errno);
      }
      break;
    }
    const std::string_view entryName = entry->d_name;
    if (entryName != "." && entryName != "..") {
      names.emplace_back(entryName);
    }
  }
  return names;
}

void requireFolderIfPresent(const std::string& name) {
  checkpoint("stat", name);
  struct stat status {};
  if (::lstat(name.c_str(), &status) != 0) {
    if (errno == ENOENT) {
      return;
    }
    throw FileError("check", name, errno);
  }
  if (!S_ISDIR(status.st_mode)) {
    throw FileError("check", name, S_ISLNK(status.st_mode) ? ELOOP : ENOTDIR,
                    "is " + std::string(kindName(fileKindOf(status.st_mode))) +
                        ", not a folder; backups are never written through links");
  }
}

void requireRegularFiles(const std::function<bool(std::string_view name)>& matches) {
  // Stops at the first matching name that is not a regular file. Names listed later are not looked
  // at.
  for (const auto& entry : listDirectory(".")) {
    if (!matches(entry)) {
      continue;
    }
    checkpoint("stat", entry);
    if (const std::string kind = irregularKind(entry); !kind.empty()) {
      refuseIrregular("check", entry, kind);
    }
  }
}

void forEachEntryMatching(
    const std::function<bool(std::string_view name)>& matches, const std::string& operation,
    const std::function<void(const std::string& name, const struct stat& status)>& visit) {
  for (const auto& entry : listDirectory(".")) {
    if (!matches(entry)) {
      continue;
    }
    // The kind is asked with lstat: d_type is not filled in by every file system.
    checkpoint("stat", entry);
    struct stat status {};
    if (::lstat(entry.c_str(), &status) != 0) {
      if (errno == ENOENT) {
        continue;  // gone since the scan
      }
      throw FileError(operation, entry, errno);
    }
    visit(entry, status);
  }
}

int deleteFilesMatching(const std::function<bool(std::string_view name)>& matches) {
  int deleted = 0;
  // A failing lstat is reported as "stat". The count rises only on an unlink that succeeds, so a
  // file someone else removed first is not counted.
  forEachEntryMatching(matches, "stat", [&](const std::string& entry, const struct stat& status) {
    // A symbolic link is deleted itself, like a file, and what it points to is left alone;
    // directories and device, pipe or socket nodes are not the door's files and are kept.
    if (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) {
      return;
    }
    checkpoint("delete", entry);
    if (::unlink(entry.c_str()) != 0) {
      if (errno == ENOENT) {
        return;  // someone else deleted it first; it is gone all the same
      }
      throw FileError("delete", entry, errno);
    }
    ++deleted;
  });
  return deleted;
}

}  // namespace amorada
