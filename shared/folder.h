// A folder of the door directory held open by its descriptor (AMBACKUP), and the file operations
// inside it. Every name is looked up in the folder the descriptor holds, never through a path that
// someone could swap meanwhile, and no link is followed: a link under a name is a link, never the
// file it leads to. Each operation that changes or opens something passes the fault-injection
// checkpoint first and names the file as "FOLDER/NAME" there and in its FileError; a look at a
// name's status changes nothing and passes none.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/descriptor.h"     // Descriptor, DoorAccess
#include "shared/durable_files.h"  // FolderFlush

namespace amorada {

// How writeSmallFile writes one: made anew as `work` (nothing may stand under that name: the
// caller removes a leftover first), given the door's access for a backup's copy (a warning that
// names `reportAs` when it cannot be given; none when `reportAs` is empty), written, flushed and
// closed; then renamed to `name` when that is another name, and the folder flushed when `folder`
// says so. A failure before the file has its name removes it.
struct SmallFile {
  std::string work;
  std::string name;
  std::string reportAs;
  FolderFlush folder = FolderFlush::kByCaller;
};

class Folder {
 public:
  // AMBACKUP of the current directory, opened as a folder without following a link. Made when
  // missing, with the door's owner and group (doorAccess), readable where the door's files are,
  // writable by its owner only, and the current directory flushed; one that its group or others
  // may write beyond that is brought to that mode. A link or anything else that is not a folder
  // under the name is refused, saying what it is.
  static Folder openBackupFolder();

  // The folder `name` of the current directory as it stands, opened without following a link;
  // nullopt, with the system's errno in `error`, when it cannot be opened (ENOENT: there is none).
  static std::optional<Folder> tryOpen(const std::string& name, int& error);

  Folder(Folder&&) noexcept = default;
  Folder& operator=(Folder&&) = delete;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder() = default;

  const std::string& name() const { return folder_.name(); }
  // "FOLDER/NAME": how a file of the folder is named in the checkpoints, errors and warnings.
  std::string shown(const std::string& entry) const;

  // Opens `entry` to read ("open"), without following a link or waiting on a FIFO.
  Descriptor openToRead(const std::string& entry) const;
  // The same; nullopt, with the system's errno in `error`, when the system refuses it. An armed
  // failure of the checkpoint still throws.
  std::optional<Descriptor> tryOpenToRead(const std::string& entry, int& error) const;
  // Makes `entry` anew and opens it to write ("open"): it must not stand there yet, and no link
  // is followed; only its owner may use it until it is given more.
  Descriptor create(const std::string& entry) const;

  // Whether `entry` stands in the folder, as a link itself when it is one; its status when asked.
  bool holds(const std::string& entry, struct stat* status = nullptr) const;

  // Renames `from` to `to` within the folder, whatever stood as `to` replaced ("rename", `from`).
  void rename(const std::string& from, const std::string& to) const;
  // Makes `entry` a hard link to `source`, a name of the current directory ("link", `entry`).
  void linkFrom(const std::string& source, const std::string& entry) const;
  // Removes `entry` ("delete"); false when there was none, which is no failure.
  bool remove(const std::string& entry) const;
  // The same for a leftover that may not be there: neither is a refusal to remove a name that is
  // then not there (a read-only file system refuses before it looks the name up).
  bool removeLeftover(const std::string& entry) const;
  // Removes `entry` on the way out of a failure: nothing is thrown, whatever happens.
  void removeQuietly(const std::string& entry) const noexcept;

  // Every name in the folder but "." and ".." ("list"), in the system's order.
  std::vector<std::string> names() const;

  // Writes a small file whole as `file` says (see SmallFile).
  void writeSmallFile(const SmallFile& file, std::string_view bytes,
                      const DoorAccess& access) const;

  // Flushes the folder ("flush"): the names made, renamed or removed in it stay so after a power
  // failure.
  void flush() const;
  // Closes it, reporting a failure ("close"); a folder not closed is closed silently at its end.
  void close() { folder_.close(); }

 private:
  explicit Folder(Descriptor folder) : folder_(std::move(folder)) {}

  Descriptor folder_;
};

// The status of `name`, a link itself when it is one; nullopt when the system tells none. A look
// that changes nothing: no checkpoint.
std::optional<struct stat> statusOfName(const std::string& name);

}  // namespace amorada
