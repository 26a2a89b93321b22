// The door directory as amcheck sees it: one listing, each name with what stands under it as
// lstat tells it (no link is followed), and the fixed names looked up in it without regard to
// case, as amaint looks them up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace amorada::integrity {

enum class EntryKind { kRegular, kDirectory, kSymbolicLink, kFifo, kSocket, kDevice, kOther };

// "a regular file", "a symbolic link", "a directory", ...
const char* kindName(EntryKind kind);

struct DirectoryEntry {
  std::string name;  // as on disk
  EntryKind kind = EntryKind::kOther;
  std::int64_t size = 0;
};

class DoorDirectory {
 public:
  // Lists `path` ("." or a folder in it, which is then opened without following a link). A
  // folder that cannot be listed throws FileError.
  static DoorDirectory scan(const std::string& path = ".");

  const std::vector<DirectoryEntry>& entries() const { return entries_; }

  // Every entry whose name is `fixedName` in any case.
  std::vector<const DirectoryEntry*> spellings(std::string_view fixedName) const;
  // The entry amaint would use for `fixedName`: the exact spelling, else the only other one;
  // nullptr when there is none, or several without the exact one.
  const DirectoryEntry* find(std::string_view fixedName) const;
  // find(), and only when it is a regular file.
  const DirectoryEntry* regularFile(std::string_view fixedName) const;

 private:
  std::vector<DirectoryEntry> entries_;
};

// True when another program holds the door directory's run lock now (amaint, amixcvrt or amconv
// at work). Found by asking for the lock shared, without waiting, and letting it go at once:
// nothing is held that could keep a writer out.
bool runLockIsHeld();

}  // namespace amorada::integrity
