// A door file is only written, cut, copied out or given an owner when it is the door's alone: a
// regular file whose other names, if any, are its own backups in AMBACKUP, and, for a run as
// root, one that belongs to the folder's owner. Someone who may write in the folder must not be
// able to make a run touch a file elsewhere by linking it under a door name, or by putting
// another file under a work file's name while the run works.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "door/backups.h"
#include "door/message_store.h"
#include "shared/fault_injection.h"
#include "shared/file_error.h"
#include "shared/record_file.h"
#include "shared/text_file.h"
#include "tests/test_support.h"

namespace amorada {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

// A file that is not the door's: somewhere else, another user's bytes and mode.
constexpr const char* kOutside = "elsewhere/victim";
constexpr const char* kOutsideBytes = "root:secret:0:0\n";
constexpr mode_t kOutsideMode = 0600;
constexpr uid_t kOtherUser = 4321;

struct Standing {
  std::string bytes;
  uid_t owner;
  gid_t group;
  mode_t mode;
  nlink_t links;
  bool operator==(const Standing&) const = default;
};

void PrintTo(const Standing& file, std::ostream* out) {
  *out << file.links << " link(s), owner " << file.owner << ":" << file.group << ", mode "
       << std::oct << file.mode << std::dec << ", " << file.bytes.size() << " bytes";
}

Standing standing(const std::string& name) {
  struct stat status {};
  EXPECT_EQ(::lstat(name.c_str(), &status), 0) << name;
  return {readFile(name), status.st_uid, status.st_gid, status.st_mode & 07777, status.st_nlink};
}

void makeOutsideFile() {
  fs::create_directory("elsewhere");
  writeFile(kOutside, kOutsideBytes);
  ASSERT_EQ(::chmod(kOutside, kOutsideMode), 0);
}

class DoorFileTrust : public testing::InTemporaryDirectory {
 protected:
  void TearDown() override {
    fault_injection::setObserver(nullptr);
    fault_injection::failOperation(0, 0);
    InTemporaryDirectory::TearDown();
  }
};

// What stands under the door name AMSG.DAT, and whether a run may use it.
struct UnderTheName {
  const char* what;
  std::function<void()> make;
  bool taken;
  const char* reason;  // a part of the refusal's line
  bool needsRoot = false;
};

const std::vector<UnderTheName>& setups() {
  static const std::vector<UnderTheName> kSetups = {
      {"one name", [] { writeFile("AMSG.DAT", "door bytes"); }, true, ""},
      {"a second name outside the folder",
       [] {
         makeOutsideFile();
         ASSERT_EQ(::link(kOutside, "AMSG.DAT"), 0);
       },
       false, "another name for it is outside AMBACKUP"},
      {"a second name that is its backup in AMBACKUP",
       [] {
         writeFile("AMSG.DAT", "door bytes");
         fs::create_directory("AMBACKUP");
         ASSERT_EQ(::link("AMSG.DAT", "AMBACKUP/AMSG.DAT"), 0);
       },
       true, ""},
      {"older generations and the link an interrupted backup left",
       [] {
         writeFile("AMSG.DAT", "door bytes");
         fs::create_directory("AMBACKUP");
         for (const char* kept : {"AMBACKUP/AMSG.DAT.2", "AMBACKUP/AMSG.DAT.NEW"}) {
           ASSERT_EQ(::link("AMSG.DAT", kept), 0);
         }
       },
       true, ""},
      {"its backup in AMBACKUP and a name outside as well",
       [] {
         makeOutsideFile();
         ASSERT_EQ(::link(kOutside, "AMSG.DAT"), 0);
         fs::create_directory("AMBACKUP");
         ASSERT_EQ(::link(kOutside, "AMBACKUP/AMSG.DAT"), 0);
       },
       false, "another name for it is outside AMBACKUP"},
      // No run makes this: a backup in AMBACKUP only ever holds the file of its own name.
      {"a second name in AMBACKUP that is another file's backup",
       [] {
         makeOutsideFile();
         fs::create_directory("AMBACKUP");
         ASSERT_EQ(::link(kOutside, "AMSG.DAT"), 0);
         ASSERT_EQ(::rename(kOutside, "AMBACKUP/AMAST.DAT"), 0);
       },
       false, "AMBACKUP/AMAST.DAT, is no backup of AMSG.DAT"},
      {"one name, another user's file (a run as root)",
       [] {
         writeFile("AMSG.DAT", kOutsideBytes);
         ASSERT_EQ(::chown("AMSG.DAT", kOtherUser, kOtherUser), 0);
         ASSERT_EQ(::chmod("AMSG.DAT", kOutsideMode), 0);
       },
       false, "belongs to user", true},
  };
  return kSetups;
}

// What a run does with the file.
struct Use {
  const char* what;
  std::function<void()> run;
  // Whether the run changed or copied the file, as seen afterwards.
  std::function<bool(const Standing& before)> done;
};

const std::vector<Use>& uses() {
  static const std::vector<Use> kUses = {
      {"a record written (the purge's marks, the review's deletion)",
       [] {
         RecordFile file("AMSG.DAT", 1, OpenMode::kReadWriteCreate);
         file.writeAt(0, std::vector<std::uint8_t>{'X'});
         file.close();
       },
       [](const Standing& before) { return readFile("AMSG.DAT") != before.bytes; }},
      {"cut short (the repair's cut)",
       [] {
         RecordFile file("AMSG.DAT", 1, OpenMode::kReadWriteCreate);
         file.truncate(2);
         file.close();
       },
       [](const Standing& before) { return readFile("AMSG.DAT") != before.bytes; }},
      {"appended to (the error log)", [] { appendToFile("AMSG.DAT", "line\r\n"); },
       [](const Standing& before) { return readFile("AMSG.DAT") != before.bytes; }},
      {"copied into AMBACKUP", [] { keepBackup("AMSG.DAT", BackupKind::kCopy); },
       [](const Standing&) { return fs::exists("AMBACKUP/AMSG.DAT"); }},
  };
  return kUses;
}

TEST_F(DoorFileTrust, AFileIsWrittenCutOrCopiedOnlyWhenItIsTheDoorsAlone) {
  const bool root = ::geteuid() == 0;
  for (const UnderTheName& setup : setups()) {
    if (setup.needsRoot && !root) {
      std::cout << "[ SKIPPED  ] " << setup.what << ": only root can give a file to another user\n";
      continue;
    }
    for (const Use& use : uses()) {
      SCOPED_TRACE(std::string(setup.what) + ", " + use.what);
      testing::emptyCurrentDirectory();
      setup.make();
      const Standing before = standing("AMSG.DAT");
      if (setup.taken) {
        EXPECT_NO_THROW(use.run());
        EXPECT_TRUE(use.done(before));
        continue;
      }
      try {
        use.run();
        ADD_FAILURE() << "used";
      } catch (const FileError& refused) {
        const std::string line = refused.what();
        EXPECT_NE(line.find("AMSG.DAT"), std::string::npos) << line;
        EXPECT_NE(line.find(setup.reason), std::string::npos) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
      }
      // The other file, under any of its names: its bytes, owner, mode and names as they were.
      EXPECT_EQ(standing("AMSG.DAT"), before);
      EXPECT_FALSE(fs::exists("AMBACKUP/AMSG.DAT") && standing("AMBACKUP/AMSG.DAT") != before);
      EXPECT_FALSE(fs::exists("AMBACKUP/AMSG.DAT.NEW"));
    }
  }
}

// A work file is given the door's owner and permissions through the descriptor it was made
// with. Someone who puts another file under its name at any moment after (here: a link to a
// file elsewhere, mode 0600) never sees that file given anything.
TEST_F(DoorFileTrust, AFilePutUnderAWorkFilesNameIsNeverGivenTheDoorsAccess) {
  const MessageIndex index = parseMessageIndex(" 1 , 1 ,K1        \r\n");
  writeFile("AMSG.INX", "");
  ASSERT_EQ(::chmod("AMSG.INX", 0664), 0);  // the door's mode, which differs from the other's
  writeFile("AMAST.DAT", "");
  ASSERT_EQ(::chmod("AMAST.DAT", 0664), 0);
  // The operations of one whole replacement of the index, from the work file's making on.
  std::vector<std::string> trace;
  fault_injection::setObserver([&](const char* operation, const std::string& file) {
    trace.push_back(std::string(operation) + " " + file);
  });
  writeMessageIndex(index);
  fault_injection::setObserver(nullptr);
  std::size_t made = 0;
  while (made < trace.size() && trace[made] != "open AMSG.INX.NEW") {
    ++made;
  }
  ASSERT_LT(made, trace.size());

  for (std::size_t swapAt = made + 1; swapAt < trace.size(); ++swapAt) {
    SCOPED_TRACE("swapped before " + trace[swapAt]);
    testing::emptyCurrentDirectory();
    writeFile("AMSG.INX", "");
    ASSERT_EQ(::chmod("AMSG.INX", 0664), 0);
    writeFile("AMAST.DAT", "");
    ASSERT_EQ(::chmod("AMAST.DAT", 0664), 0);
    makeOutsideFile();
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(kOutside, kOtherUser, kOtherUser), 0);
    }
    const Standing before = standing(kOutside);
    std::size_t operation = 0;
    fault_injection::setObserver([&](const char*, const std::string&) {
      if (operation++ == swapAt && fs::exists("AMSG.INX.NEW")) {
        ASSERT_EQ(::unlink("AMSG.INX.NEW"), 0);
        ASSERT_EQ(::link(kOutside, "AMSG.INX.NEW"), 0);
      }
    });
    try {
      writeMessageIndex(index);
    } catch (const FileError&) {
      // Refusing the file put there is right too.
    }
    fault_injection::setObserver(nullptr);
    Standing after = standing(kOutside);
    after.links = before.links;  // the other file may have been renamed over AMSG.INX
    EXPECT_EQ(after, before);
  }
}

}  // namespace
}  // namespace amorada
