// Who a run works as. The door's folder and everything in it belong to the door's user, who may
// put anything under any name there; a run started as root (cron's root crontab, an operator's
// `sudo amcheck --repair`) must not read, write or re-own anything outside the door's own files
// through what that user planted. So a root run in a folder another user owns becomes that user
// before it opens a door file, and a root run in a folder others may write is refused. A run of
// the door's user (or of anyone but root) goes on as it was started.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace amorada {

// The current folder as the decision sees it.
struct DoorFolder {
  std::string path;  // for the lines an operator reads
  uid_t owner = 0;
  gid_t group = 0;
  std::string groupName;  // the group's name, or its number
  mode_t mode = 0;        // the permission bits, sticky included
};

// The passwd entry of the folder's owner, when the system has one.
struct Account {
  std::string name;
  gid_t group = 0;            // the entry's own group
  std::vector<gid_t> groups;  // every group the user is in, the entry's own group included
};

enum class RunAs {
  kAsStarted,    // not root, or root in a folder only root may write: nothing changes
  kFolderOwner,  // root in another user's folder: become that user first
  kRefused,      // root in a root's folder that others may write: refuse, open nothing
};

struct RunPlan {
  RunAs as = RunAs::kAsStarted;
  std::string program;        // starts the lines
  std::string user;           // kFolderOwner: "user door (uid 1000)", or "uid 4242"
  uid_t uid = 0;              // kFolderOwner: the folder's owner
  gid_t gid = 0;              // kFolderOwner: real, effective and saved group
  std::vector<gid_t> groups;  // kFolderOwner: the supplementary groups, sorted, each once
  // kFolderOwner: "running as user door (uid 1000), the owner of the door's folder", for the
  // program's log or report; kRefused: the one line for standard error ("amaint: ..."), naming
  // the folder, its owner and mode and what to do.
  std::string line;
};

// The decision, from the folder's status, the effective uid and the passwd entry of the folder's
// owner (nullopt: it has none). `program` starts the lines.
RunPlan planRun(std::string_view program, const DoorFolder& folder, uid_t effectiveUid,
                const std::optional<Account>& owner);

// planRun for the current folder and this process. A folder that cannot be looked at is left to
// the first file operation to report: the run goes on as started.
RunPlan planRunHere(std::string_view program);

// Carries out a kFolderOwner plan (nothing for kAsStarted): the groups, then the group ids, then
// the user ids, real, effective and saved, then makes sure root cannot be had back (the ids, the
// groups, no capability left, setuid(0) refused). Throws NotPermitted (77) when any of it fails:
// the run must not go on as root.
void changeUser(const RunPlan& plan);

// What each program calls before it opens a door file: a refused plan, or a change that failed,
// is its one line on standard error and the status to end with (77); otherwise nullopt, and
// `said` holds the line saying who the run now works as ("" when it works as started).
std::optional<int> enterDoorFolder(const RunPlan& plan, std::string& said);

}  // namespace amorada
