// The door's names as this program finds them: a file is named by its fixed upper-case name
// (AMAST.DAT) and found in its directory whatever the case on disk, as DOS finds it; what stands
// under a name is told by its kind, and only a regular file is ever used as a door file.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/ascii_case.h"

namespace amorada {

// Of the spellings of one fixed name found in a directory (each equal to it ignoring case), the
// one that is used: the exact spelling when it is there, else the only one; nullopt when there is
// none, or several without the exact one.
std::optional<std::size_t> chooseSpelling(std::span<const std::string_view> spellings,
                                          std::string_view fixedName);

// The name on disk for `name` (a fixed name such as "AMAST.DAT", possibly with a directory
// part, which is taken as it stands): the exact spelling if it exists (one lstat), else the
// single other spelling found in the directory, else `name` itself (a new file is created with
// the name as given). Several spellings without the exact one are an error (FileError, EEXIST),
// raised before anything is written.
std::string resolveName(const std::string& name);

// True when `name` (resolved as above) names an existing file of any kind.
bool fileExists(const std::string& name);

// What tells one state of a file from another without reading it: its device, inode, size and
// time of last modification, as one line of text; "none" when there is no such file. A write
// to the file, or another file put in its place, gives another stamp.
std::string fileStamp(const std::string& name);

// "sub/AMAST.DAT" -> {"sub/", "AMAST.DAT"}; "AMAST.DAT" -> {"", "AMAST.DAT"}.
std::pair<std::string, std::string> splitName(const std::string& name);
// The directory to open for a directory part as splitName gives it ("" is ".").
std::string directoryOf(const std::string& dirPart);

// What stands under a name, as lstat tells it (no link followed).
enum class FileKind { kRegular, kDirectory, kSymbolicLink, kFifo, kSocket, kDevice, kOther };
FileKind fileKindOf(mode_t mode);
// "a regular file", "a symbolic link", "a directory", "a FIFO", "a socket", "a device",
// "not a file".
const char* kindName(FileKind kind);

// What stands under `name` when it is not a regular file (kindName); "" for a regular file or
// nothing at all.
std::string irregularKind(const std::string& name);

// Refuses `name`, which is `kind` (kindName) and not a regular file: a FileError that says so.
[[noreturn]] void refuseIrregular(const std::string& operation, const std::string& name,
                                  const std::string& kind);

// The names in a directory, "." and ".." left out.
std::vector<std::string> listDirectory(const std::string& directory);

// Refuses (FileError naming it and what it is) `name` when something other than a folder stands
// under it; nothing at all is fine.
void requireFolderIfPresent(const std::string& name);

// Refuses (FileError naming it and what it is) the first name in the current directory that
// `matches` and is not a regular file.
void requireRegularFiles(const std::function<bool(std::string_view name)>& matches);

// Calls `visit` with what lstat tells of each name in the current directory that `matches`; a
// name gone since the listing is passed over, any other failure of lstat throws FileError
// naming `operation`.
void forEachEntryMatching(
    const std::function<bool(std::string_view name)>& matches, const std::string& operation,
    const std::function<void(const std::string& name, const struct stat& status)>& visit);

// Deletes every regular file (and every symbolic link, itself) in the current directory whose
// name `matches`; directories and other special files are left alone. Returns how many were
// deleted; 0 when none match.
int deleteFilesMatching(const std::function<bool(std::string_view name)>& matches);

}  // namespace amorada
