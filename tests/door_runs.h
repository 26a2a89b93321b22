// Whole runs of the programs in the test's process, on a pseudo-terminal as an operator runs
// them, over a small door directory: what the fault-injection and power-loss suites drive.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "amaint/main_menu.h"
#include "amaint/start_up.h"
#include "door/index_files.h"
#include "shared/fault_injection.h"
#include "tests/test_support.h"

namespace amorada::testing {

// A pseudo-terminal for the run's console. A thread reads what the console draws on the master
// side, so that a full buffer never makes the console wait.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
        ::ptsname_r(master_, name, sizeof name) != 0 || ::pipe2(wake_.data(), O_CLOEXEC) != 0) {
      throw std::runtime_error(std::string("pseudo-terminal: ") + std::strerror(errno));
    }
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
      throw std::runtime_error(std::string("pseudo-terminal slave: ") + std::strerror(errno));
    }
    reader_ = std::thread([this] { drain(); });
  }
  ~PseudoTerminal() {
    const char stop = 0;
    while (::write(wake_[1], &stop, 1) < 0 && errno == EINTR) {
    }
    reader_.join();
    for (const int fd : {slave_, master_, wake_[0], wake_[1]}) {
      ::close(fd);
    }
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  int slave() const { return slave_; }

  // Keys as the operator types them.
  void type(std::string_view keys) const {
    while (!keys.empty()) {
      const ssize_t written = ::write(master_, keys.data(), keys.size());
      if (written < 0 && errno != EINTR) {
        throw std::runtime_error(std::string("typing: ") + std::strerror(errno));
      }
      keys.remove_prefix(written > 0 ? static_cast<std::size_t>(written) : 0);
    }
  }

 private:
  void drain() const {
    std::array<pollfd, 2> ready{pollfd{master_, POLLIN, 0}, pollfd{wake_[0], POLLIN, 0}};
    char screen[4096];
    for (;;) {
      if (::poll(ready.data(), ready.size(), -1) < 0) {
        continue;  // EINTR
      }
      if (ready[1].revents != 0) {
        return;
      }
      if ((ready[0].revents & POLLIN) != 0) {
        [[maybe_unused]] const ssize_t drained = ::read(master_, screen, sizeof screen);
      }
    }
  }

  int master_ = -1;
  int slave_ = -1;
  std::array<int, 2> wake_{-1, -1};
  std::thread reader_;
};

inline bool sameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), b.c_cc);
}

inline termios settingsOf(int fd) {
  termios settings{};
  if (::tcgetattr(fd, &settings) != 0) {
    throw std::runtime_error(std::string("tcgetattr: ") + std::strerror(errno));
  }
  return settings;
}

// A whole program run: the console it draws on, the report line it leaves; the exit status.
using Program = std::function<int(Console&, std::string&)>;

struct Outcome {
  int status = 0;
  std::string report;
  long operations = 0;                                      // file operations of the run
  std::optional<fault_injection::InjectedFailure> failure;  // the first one made to fail
  std::vector<fault_injection::InjectedFailure> failures;   // every one
  bool rawDuringRun = false;
  bool terminalRestored = false;
};

// Runs the program on a fresh pseudo-terminal with the keys typed ahead, the failOperation-th
// file operation failing with `error` (0: none), and, when `fromThereOn`, every one after it;
// the console is finished as main does.
inline Outcome runOnTerminal(const Program& program, std::string_view keys, long failOperation,
                             int error, bool fromThereOn = false) {
  PseudoTerminal terminal;
  const termios before = settingsOf(terminal.slave());
  Outcome outcome;
  std::unique_ptr<Console> console = makeTerminalConsole(terminal.slave(), terminal.slave());
  outcome.rawDuringRun = (settingsOf(terminal.slave()).c_lflag & ICANON) == 0;
  // Typed once raw mode is on; a key left over ends each pause at once.
  terminal.type(keys);
  if (fromThereOn) {
    fault_injection::failOperationsFrom(failOperation, error);
  } else {
    fault_injection::failOperation(failOperation, error);
  }
  outcome.status = program(*console, outcome.report);
  outcome.operations = fault_injection::operationsCounted();
  outcome.failure = fault_injection::injectedFailure();
  outcome.failures = fault_injection::injectedFailures();
  fault_injection::failOperation(0, 0);
  finishConsole(*console);
  outcome.terminalRestored = sameSettings(settingsOf(terminal.slave()), before);
  return outcome;
}

inline constexpr const char* kToday = "06-15-1992";

inline Program amaint(std::string tail) {
  return [tail](Console& console, std::string& report) {
    RunState state;
    state.today = [] { return std::string(kToday); };
    return runMaintenance(console, tail, state, realOperations(), report);
  };
}

// Six users; the second and the fifth have not called for more than a year. The initials fill
// AMINDEX.A to AMINDEX.D and, for the lower-case one, AMINDEX.
inline std::vector<UserRecord> doorUsers() {
  std::vector<UserRecord> users;
  for (const auto& [alias, lastDateOn] :
       std::vector<std::pair<std::string, std::string>>{{"ALICE", "06-01-1992"},
                                                        {"BOB", "01-01-1990"},
                                                        {"CAROL", "06-01-1992"},
                                                        {"BERT", "06-10-1992"},
                                                        {"zed", "02-02-1990"},
                                                        {"DAVE", "05-30-1992"}}) {
    users.push_back(makeUser({.alias = alias, .lastDateOn = lastDateOn}));
  }
  return users;
}

// The index files a rebuild makes of a user file: an entry per record, in record order.
inline std::map<std::string, std::string> indexFilesOf(const std::string& users) {
  std::map<std::string, std::string> files;
  for (std::size_t at = 0; at < users.size(); at += UserRecord::kLength) {
    UserRecord user;
    std::copy_n(users.begin() + static_cast<std::ptrdiff_t>(at), UserRecord::kLength,
                user.bytes.begin());
    const IndexEntry entry(static_cast<std::int16_t>(at / UserRecord::kLength + 1), user.alias());
    files[indexFileName(user.alias()[0])] +=
        std::string(reinterpret_cast<const char*>(entry.bytes.data()), entry.bytes.size());
  }
  return files;
}

// Four messages: one too old (records 1-2), one marked for removal in the index (3), two kept
// (4-5 and 6), which become records 1-2 and 3 of the new store.
inline const std::string kMessageStore =
    headerRecord("OLDKEY", "01-02-1992") + continuationRecord('a') +
    headerRecord("GONE", "06-10-1992") + headerRecord("KEPT1", "06-10-1992") +
    continuationRecord('b') + headerRecord("KEPT2", "06-14-1992");
inline const std::string kMessageIndex =
    "1,2,OLDKEY\r\n3,3,**********\r\n4,5,KEPT1\r\n6,6,KEPT2\r\n";

// Index files a rebuild must erase: a file that the rebuild makes again and two that it does
// not.
inline const std::map<std::string, std::string> kStaleIndexFiles = {
    {"AMINDEX.B", std::string(12, 's')},
    {"AMINDEX.Q", std::string(12, 'q')},
    {"AMINDEX", std::string(24, 'x')},
};

// A door directory, every file that a run may leave behind removed first.
inline void writeDoorDirectory(const std::string& users) {
  emptyCurrentDirectory();
  writeFile("AMORADA.CFG", "line 1\r\nline 2\r\nline 3\r\nline 4\r\nline 5\r\n");
  writeFile("AMAST.DAT", users);
  writeFile("AMSG.DAT", kMessageStore);
  writeFile("AMSG.INX", kMessageIndex);
  for (const auto& [name, bytes] : kStaleIndexFiles) {
    writeFile(name, bytes);
  }
}

// The runs whose every step the power-loss and write-order suites follow: the nightly batch run
// (message purge, then user purge with its compaction and index rebuild), on a first night and
// on one with AMBACKUP there already, and the index rebuild of menu choice 4.
struct DoorRun {
  const char* name;
  Program program;
  const char* keys;
  bool backupsKept;  // AMBACKUP is there from an earlier night: no folder is made
};

inline std::vector<DoorRun> runsToSimulate() {
  return {
      {"batch run", amaint("/AMORADA.CFG /MDAYS:30 /CDAYS:365"), " ", false},
      {"batch run, AMBACKUP kept from an earlier night",
       amaint("/AMORADA.CFG /MDAYS:30 /CDAYS:365"), " ", true},
      {"index rebuild", amaint("/AMORADA.CFG"), "45", false},
  };
}

// The door directory a run starts from: six users, none marked.
inline void writeDoorDirectory(const DoorRun& run) {
  const std::string users = userFileWithMarks(doorUsers(), {}, false);
  writeDoorDirectory(users);
  if (run.backupsKept) {
    std::filesystem::create_directory("AMBACKUP");
    writeFile("AMBACKUP/AMAST.DAT", users);
  }
}

}  // namespace amorada::testing
