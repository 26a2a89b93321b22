// Files that are there after a power failure as they were meant to be. The life of a
// replacement: the work file is written beside its target (made fresh, kept by a
// WorkFileGuard while it is unfinished), flushed to disk with the door's owner, group and
// permissions, its name flushed with the folder (prepareReplacement), renamed over the target in
// one step, and the folder flushed (putInPlace): the target is the old file or the new one, never
// missing, never short. A change that records pending work between the two steps calls them one by
// one; others call replaceFile.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/descriptor.h"   // takeFileWarnings
#include "shared/record_file.h"  // NameOnDisk

namespace amorada {

// Writes a small file whole and makes it durable: the file is created or emptied, written,
// flushed to disk, and the directory is flushed, so the file is there after a power failure.
void writeFileDurably(const std::string& name, std::string_view bytes);

// Flushes a directory (a directory part as splitName gives it; "" the current directory), so
// that the files made or deleted in it stay so after a power failure.
void flushDirectory(const std::string& directoryPart = "");

// Deletes a file, if it is there, and flushes the directory so that it stays deleted after a
// power failure. Returns false when there was no such file.
bool removeFileDurably(const std::string& name);

// Puts `workName` in the place of `targetName` in one step: prepareReplacement, then putInPlace.
void replaceFile(const std::string& workName, const std::string& targetName);

// Whether a step flushes the folder itself, or leaves it to a caller that replaces several files
// of one folder and flushes it once, before anything that must come after (flushDirectory).
enum class FolderFlush { kNow, kByCaller };

// The first step, on the work file the caller made and still holds open: gives it the door's
// access (doorAccess) through that descriptor, flushes it to disk and closes it, and flushes its
// folder, so that its name is on disk as well. Nothing is done through the work file's name, so
// whatever someone puts under it meanwhile is given nothing.
void prepareReplacement(RecordFile& work, const NameOnDisk& targetName,
                        FolderFlush folder = FolderFlush::kNow);
// prepareReplacement on the open work file, then putInPlace.
void replaceFile(RecordFile& work, const std::string& targetName);
// The first step for a work file the caller does not hold open: it is opened by name and held to
// what a file we write must be (openDescriptorAsWriter) before it is given anything.
void prepareReplacement(const std::string& workName, const std::string& targetName,
                        FolderFlush folder = FolderFlush::kNow);
// The second, only after the first: renames the work file over the target and flushes the
// directory.
void putInPlace(const std::string& workName, const std::string& targetName,
                FolderFlush folder = FolderFlush::kNow);
// The same for names exactly as they stand on disk (resolveName gave them), not looked up again.
void prepareReplacement(const NameOnDisk& workName, const NameOnDisk& targetName,
                        FolderFlush folder = FolderFlush::kNow);
void putInPlace(const NameOnDisk& workName, const NameOnDisk& targetName,
                FolderFlush folder = FolderFlush::kNow);

// A work file that a failing run must not leave behind: removed when the guard goes out of
// scope, unless keep() said it now has to stay (it took its target's place, or pending work
// that a later run finishes names it).
class WorkFileGuard {
 public:
  explicit WorkFileGuard(std::string name) : name_(std::move(name)) {}
  ~WorkFileGuard();
  WorkFileGuard(const WorkFileGuard&) = delete;
  WorkFileGuard& operator=(const WorkFileGuard&) = delete;

  void keep() { kept_ = true; }

 private:
  std::string name_;
  bool kept_ = false;
};

}  // namespace amorada
