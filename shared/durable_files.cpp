#include "shared/durable_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "shared/descriptor.h"
#include "shared/door_names.h"
#include "shared/fault_injection.h"
#include "shared/file_error.h"

namespace amorada {

using fault_injection::checkpoint;

namespace {

void syncDirectory(const std::string& dirPart) {
  const std::string directory = directoryOf(dirPart);
  checkpoint("open", directory);
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    throw FileError("open", directory, errno);
  }
  Descriptor dir(fd, directory);
  syncDescriptor(dir.get(), directory);
  dir.close();
}

}  // namespace

void replaceFile(const std::string& workName, const std::string& targetName) {
  prepareReplacement(workName, targetName);
  putInPlace(workName, targetName);
}

void prepareReplacement(const std::string& workName, const std::string& targetName,
                        FolderFlush folder) {
  // Both names are settled before anything is touched, so an ambiguous target stops us here.
  prepareReplacement(NameOnDisk{resolveName(workName)}, NameOnDisk{resolveName(targetName)},
                     folder);
}

namespace {

// Given when the work file was made, silently; again here, naming the file it becomes, for the
// warning of what could not be given. Through the open descriptor only.
void giveAccessAndFlush(int fd, const std::string& work, const std::string& target) {
  const DoorAccess access = doorAccess();
  giveDoorAccess(fd, target, access);
  syncDescriptor(fd, work);
}

// The work file's name too: a marker written next names it, and the next run takes a work file
// that is gone for one that has taken its target's place already. Without this flush nothing
// keeps a power failure from leaving the marker on disk and the work file's name not.
void flushWorkFolder(const std::string& work, FolderFlush folder) {
  if (folder == FolderFlush::kNow) {
    syncDirectory(splitName(work).first);
  }
}

}  // namespace

void prepareReplacement(const NameOnDisk& workName, const NameOnDisk& targetName,
                        FolderFlush folder) {
  const std::string& work = workName.name;
  Descriptor workFile(openDescriptorAsWriter(work, O_RDONLY), work);
  giveAccessAndFlush(workFile.get(), work, targetName.name);
  workFile.close();
  flushWorkFolder(work, folder);
}

void prepareReplacement(RecordFile& work, const NameOnDisk& targetName, FolderFlush folder) {
  const std::string workName = work.name();
  if (!work.isOpen()) {
    throw FileError("flush", workName, EBADF);
  }
  giveAccessAndFlush(work.descriptor(), workName, targetName.name);
  work.close();
  flushWorkFolder(workName, folder);
}

void replaceFile(RecordFile& work, const std::string& targetName) {
  const NameOnDisk target{resolveName(targetName)};
  const NameOnDisk workName{work.name()};
  prepareReplacement(work, target);
  putInPlace(workName, target);
}

void putInPlace(const std::string& workName, const std::string& targetName, FolderFlush folder) {
  putInPlace(NameOnDisk{resolveName(workName)}, NameOnDisk{resolveName(targetName)}, folder);
}

void putInPlace(const NameOnDisk& workName, const NameOnDisk& targetName, FolderFlush folder) {
  const std::string& work = workName.name;
  const std::string& target = targetName.name;

  // rename() swaps the directory entry in one step: the target is the old file or the new one,
  // never missing.
  checkpoint("rename", work);
  if (::rename(work.c_str(), target.c_str()) != 0) {
    throw FileError("rename", work, errno);
  }

  if (folder == FolderFlush::kByCaller) {
    return;
  }
  const std::string targetDir = splitName(target).first;
  const std::string workDir = splitName(work).first;
  syncDirectory(targetDir);
  if (directoryOf(workDir) != directoryOf(targetDir)) {
    syncDirectory(workDir);
  }
}

void flushDirectory(const std::string& directoryPart) {
  syncDirectory(directoryPart);
}

void writeFileDurably(const std::string& name, std::string_view bytes) {
  const std::string onDisk = resolveName(name);
  Descriptor file(createFreshFile(onDisk, O_WRONLY), onDisk);
  writeAll(file.get(), onDisk, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 0,
           false);
  syncDescriptor(file.get(), onDisk);
  file.close();
  syncDirectory(splitName(onDisk).first);
}

bool removeFileDurably(const std::string& name) {
  const std::string onDisk = resolveName(name);
  checkpoint("delete", onDisk);
  if (::unlink(onDisk.c_str()) != 0) {
    if (errno == ENOENT) {
      return false;
    }
    throw FileError("delete", onDisk, errno);
  }
  syncDirectory(splitName(onDisk).first);
  return true;
}

WorkFileGuard::~WorkFileGuard() {
  if (!kept_) {
    // Unwinding from a failure already: a work file that cannot be removed now stays behind,
    // and the next run of amaint removes it before it starts. Nothing is thrown from here.
    if (fault_injection::checkpointWithoutThrowing("delete", name_) == 0) {
      (void)::unlink(name_.c_str());
    }
  }
}

}  // namespace amorada
