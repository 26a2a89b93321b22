// What a power failure may leave of the door directory at each point of a run. A kill keeps the
// page cache, so only a model shows a missing flush. The model is a journaling file system in
// ordered mode: after a power failure a file holds its bytes as at its last flush (a file never
// flushed is empty: the "shorter" extreme), and a folder's names are as at its last flush (a
// create, rename or delete made since is undone). Files and names that were there before the
// run count as flushed.
//
// The model watches the run through the fault-injection observer: at every checkpoint, before
// its operation, it lists the current directory and AMBACKUP (name -> file, bytes). A "flush"
// checkpoint of a file or folder has completed once the next checkpoint is reached (or the run
// has ended); the bytes or names it made durable are those seen at the flush.
//
// Each crash point gives two states:
//   folders as flushed   each folder's names at its last flush, each file as at its last flush;
//   names kept           each folder's names as they are, each file as at its last flush (the
//                        folder changes reached the disk, the data written since did not);
//   one change undone    for each create, rename or delete made in a folder since its last
//                        flush, the names as they are but for that one change, files as at
//                        their last flush: without a flush of the folder nothing orders its
//                        changes, so a later one may reach the disk and an earlier one not.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shared/fault_injection.h"
#include "tests/test_support.h"

namespace amorada::testing {

// A folder's names, each with the file it leads to (an identity that, unlike an inode number,
// is never given to a second file).
using FolderNames = std::map<std::string, long>;
// Files by path ("NAME", or "AMBACKUP/NAME"; the folder itself, when empty, "AMBACKUP/").
using DirectoryState = std::map<std::string, std::string>;

inline constexpr const char* kBackupFolder = "AMBACKUP";

class PowerFailureModel {
 public:
  struct Listing {
    std::map<std::string, FolderNames> folders;  // "." and, when it is there, AMBACKUP
    std::map<long, std::string> bytes;           // each file's bytes
  };

  // The run as the model saw it: each checkpoint with the directory before its operation and
  // what was durable then; the last entry is the end of the run.
  struct TraceEntry {
    std::string operation;
    std::string file;
    Listing now;
    std::map<std::string, FolderNames> flushedFolders;
    std::map<long, std::string> flushedBytes;
  };

  struct CrashPoint {
    std::string where;  // "checkpoint 12 (rename AMSG.NEW)" or "end of the run"
    DirectoryState foldersAsFlushed;
    DirectoryState namesKept;
    std::vector<DirectoryState> oneChangeUndone;
  };

  // Starts from the directory as it stands: all of it on disk.
  PowerFailureModel() {
    const Listing start = list();
    flushedFolders_ = start.folders;
    flushedBytes_ = start.bytes;
    previous_ = start;
  }

  // Installs the model as the fault-injection observer for its lifetime. A test that reads only
  // the trace leaves the crash points out (they take most of the model's time).
  enum class CrashPoints { kKept, kLeftOut };
  void observe(CrashPoints crashPoints = CrashPoints::kKept) {
    keepCrashPoints_ = crashPoints == CrashPoints::kKept;
    fault_injection::setObserver(
        [this](const char* operation, const std::string& file) { checkpoint(operation, file); });
  }
  ~PowerFailureModel() { fault_injection::setObserver(nullptr); }
  PowerFailureModel(const PowerFailureModel&) = delete;
  PowerFailureModel& operator=(const PowerFailureModel&) = delete;

  // The run has ended: its last flush has completed, and the end is a crash point too.
  void finish() {
    fault_injection::setObserver(nullptr);
    const Listing now = list();
    commitPendingFlush();
    noteChanges(now);
    if (keepCrashPoints_) {
      points_.push_back(
          {"end of the run", state(flushedFolders_), state(now.folders), oneChangeUndone(now)});
    }
    trace_.push_back({"end", "", now, flushedFolders_, flushedBytes_});
  }

  const std::vector<CrashPoint>& crashPoints() const { return points_; }

  const std::vector<TraceEntry>& trace() const { return trace_; }

  // The files as the disk holds them at a trace entry (what a power failure then keeps, folder
  // names as flushed).
  static DirectoryState durableAt(const TraceEntry& entry) {
    return stateOf(entry.flushedFolders, entry.flushedBytes);
  }
  // The files as they stand at a trace entry.
  static DirectoryState currentAt(const TraceEntry& entry) {
    return stateOf(entry.now.folders, entry.now.bytes);
  }

 private:
  // The observer: this checkpoint is reached, so the flush before it has completed.
  void checkpoint(const char* operation, const std::string& file) {
    const Listing now = list();
    commitPendingFlush();
    noteChanges(now);
    if (keepCrashPoints_) {
      const std::string where =
          "checkpoint " + std::to_string(points_.size() + 1) + " (" + operation + " " + file + ")";
      points_.push_back({where, state(flushedFolders_), state(now.folders), oneChangeUndone(now)});
    }
    trace_.push_back({operation, file, now, flushedFolders_, flushedBytes_});
    if (std::string_view(operation) == "flush") {
      pendingFlush_ = PendingFlush{file, now};
    }
  }

  void commitPendingFlush() {
    if (!pendingFlush_) {
      return;
    }
    const auto& [name, seen] = *pendingFlush_;
    if (const auto folder = seen.folders.find(name); folder != seen.folders.end()) {
      flushedFolders_[name] = folder->second;
      unflushedChanges_.erase(name);
    } else {
      const auto slash = name.rfind('/');
      const std::string folderName = slash == std::string::npos ? "." : name.substr(0, slash);
      const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
      const auto names = seen.folders.find(folderName);
      if (names != seen.folders.end() && names->second.contains(base)) {
        const long id = names->second.at(base);
        flushedBytes_[id] = seen.bytes.at(id);
      } else {
        ADD_FAILURE() << "a flush of " << name << ", which the model cannot find";
      }
    }
    pendingFlush_.reset();
  }

  // The names a checkpoint's operation made, changed or removed (nullopt) in each folder.
  void noteChanges(const Listing& now) {
    std::set<std::string> folders;
    for (const Listing* listing : {static_cast<const Listing*>(&previous_), &now}) {
      for (const auto& [folder, names] : listing->folders) {
        folders.insert(folder);
      }
    }
    for (const std::string& folder : folders) {
      const FolderNames& before = namesIn(previous_, folder);
      const FolderNames& after = namesIn(now, folder);
      FolderChange change;
      for (const auto& [name, id] : before) {
        if (!after.contains(name)) {
          change[name] = std::nullopt;
        }
      }
      for (const auto& [name, id] : after) {
        if (const auto old = before.find(name); old == before.end() || old->second != id) {
          change[name] = id;
        }
      }
      if (!change.empty()) {
        unflushedChanges_[folder].push_back(change);
      }
    }
    previous_ = now;
  }

  static const FolderNames& namesIn(const Listing& listing, const std::string& folder) {
    static const FolderNames none;
    const auto found = listing.folders.find(folder);
    return found == listing.folders.end() ? none : found->second;
  }

  std::vector<DirectoryState> oneChangeUndone(const Listing& now) const {
    std::vector<DirectoryState> states;
    for (const auto& [folder, changes] : unflushedChanges_) {
      for (std::size_t undone = 0; undone < changes.size(); ++undone) {
        std::map<std::string, FolderNames> folders = now.folders;
        const auto flushed = flushedFolders_.find(folder);
        FolderNames names = flushed == flushedFolders_.end() ? FolderNames{} : flushed->second;
        for (std::size_t k = 0; k < changes.size(); ++k) {
          if (k == undone) {
            continue;
          }
          for (const auto& [name, id] : changes[k]) {
            if (id) {
              names[name] = *id;
            } else {
              names.erase(name);
            }
          }
        }
        folders[folder] = names;
        states.push_back(state(folders));
      }
    }
    return states;
  }

  // Folder names as given, each file with its bytes as last flushed.
  DirectoryState state(const std::map<std::string, FolderNames>& folders) const {
    return stateOf(folders, flushedBytes_);
  }

  static DirectoryState stateOf(const std::map<std::string, FolderNames>& folders,
                                const std::map<long, std::string>& bytes) {
    DirectoryState files;
    const auto top = folders.find(".");
    if (top == folders.end()) {
      return files;
    }
    for (const auto& [name, id] : top->second) {
      if (name == kBackupFolder) {
        continue;
      }
      const auto held = bytes.find(id);
      files[name] = held == bytes.end() ? std::string() : held->second;
    }
    // AMBACKUP is there when its name in "." is; its names are its own.
    const auto backups = folders.find(kBackupFolder);
    if (top->second.contains(kBackupFolder) && backups != folders.end()) {
      files[std::string(kBackupFolder) + "/"] = "";
      for (const auto& [name, id] : backups->second) {
        const auto held = bytes.find(id);
        files[std::string(kBackupFolder) + "/" + name] =
            held == bytes.end() ? std::string() : held->second;
      }
    }
    return files;
  }

  // The directory now, read without passing a checkpoint. A file keeps its identity while any
  // name leads to its inode; an inode that was gone from every name is a new file when it
  // comes back.
  Listing list() {
    Listing listing;
    std::map<ino_t, long> seen;
    const auto identity = [&](ino_t inode) {
      const auto known = live_.find(inode);
      const long id = known != live_.end() ? known->second : ++lastId_;
      seen[inode] = id;
      return id;
    };
    for (const std::string folder : {".", kBackupFolder}) {
      struct stat status {};
      if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        continue;
      }
      FolderNames& names = listing.folders[folder];
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        const std::string path = folder == "." ? name : folder + "/" + name;
        struct stat file {};
        if (::lstat(path.c_str(), &file) != 0) {
          continue;
        }
        const long id = identity(file.st_ino);
        names[name] = id;
        if (S_ISREG(file.st_mode)) {
          listing.bytes[id] = readFile(path);
        }
      }
    }
    live_ = seen;
    return listing;
  }

  struct PendingFlush {
    std::string name;
    Listing seen;
  };

  using FolderChange = std::map<std::string, std::optional<long>>;

  Listing previous_;
  std::map<std::string, std::vector<FolderChange>> unflushedChanges_;  // since each folder's flush
  std::map<ino_t, long> live_;
  long lastId_ = 0;
  std::map<std::string, FolderNames> flushedFolders_;
  std::map<long, std::string> flushedBytes_;
  std::optional<PendingFlush> pendingFlush_;
  std::vector<CrashPoint> points_;
  std::vector<TraceEntry> trace_;
  bool keepCrashPoints_ = true;
};

// Makes the current directory hold exactly `files`.
inline void writeDirectoryState(const DirectoryState& files) {
  emptyCurrentDirectory();
  for (const auto& [path, bytes] : files) {
    if (path.ends_with('/')) {
      std::filesystem::create_directory(path);
    }
  }
  for (const auto& [path, bytes] : files) {
    if (!path.ends_with('/')) {
      writeFile(path, bytes);
    }
  }
}

}  // namespace amorada::testing
