// The door directory as amcheck sees it: one listing, each name with what stands under it as
// lstat tells it (no link is followed), and the fixed names looked up in it without regard to
// case, by the rule amaint resolves them with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shared/door_names.h"

namespace amorada::integrity {

struct DirectoryEntry {
  std::string name;  // as on disk
  FileKind kind = FileKind::kOther;
  std::int64_t size = 0;
  std::uint64_t links = 1;  // its names, as the link count tells
};

class DoorDirectory {
 public:
  // Lists `path` ("." or a folder in it, which is then opened without following a link). A
  // folder that cannot be listed throws FileError.
  static DoorDirectory scan(const std::string& path = ".");

  const std::vector<DirectoryEntry>& entries() const { return entries_; }

  // Every entry whose name is `fixedName` in any case.
  std::vector<const DirectoryEntry*> spellings(std::string_view fixedName) const;
  // The entry amaint would use for `fixedName` (chooseSpelling); nullptr when there is none,
  // or several without the exact one.
  const DirectoryEntry* find(std::string_view fixedName) const;
  // find(), and only when it is a regular file.
  const DirectoryEntry* regularFile(std::string_view fixedName) const;

 private:
  std::vector<DirectoryEntry> entries_;
};

}  // namespace amorada::integrity
