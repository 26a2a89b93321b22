#include "shared/run_as_owner.h"

#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "shared/console.h"
#include "shared/descriptor.h"
#include "shared/failure_status.h"

namespace amorada {

namespace {

// The group of an owner the system has no entry for, when the folder's group is root's: the
// group of no one.
constexpr gid_t kNoGroup = 65534;

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

RunPlan planRun(std::string_view program, const DoorFolder& folder, uid_t effectiveUid,
                const std::optional<Account>& owner) {
  RunPlan plan;
  plan.program = program;
  if (effectiveUid != 0) {
    return plan;  // the door's user, or anyone else: what they may do is theirs already
  }
  if (folder.owner != 0) {
    plan.as = RunAs::kFolderOwner;
    plan.uid = folder.owner;
    std::vector<gid_t> groups;
    if (owner) {
      plan.gid = owner->group;
      groups = owner->groups;
      groups.push_back(owner->group);
      plan.user = "user " + owner->name + " (uid " + std::to_string(folder.owner) + ")";
    } else {
      plan.gid = folder.group != 0 ? folder.group : kNoGroup;
      groups.push_back(plan.gid);
      plan.user = "uid " + std::to_string(folder.owner);
    }
    // The folder's group, so that files of the door's group stay usable; never root's group,
    // which a folder given it by mistake would otherwise hand to the door's user through us.
    if (folder.group != 0) {
      groups.push_back(folder.group);
    }
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    plan.groups = std::move(groups);
    plan.line = "running as " + plan.user + ", the owner of the door's folder";
    return plan;
  }
  // Root's folder. Anyone who may write in it may put a name there before the run makes it (a
  // link, a folder of their own as AMBACKUP, a missing AMINDEX.X). The sticky bit does not help:
  // it only keeps others from removing or renaming names that are not theirs, not from making
  // new ones, and a folder of their own under a name we use is theirs to change under us.
  const bool othersWrite = (folder.mode & 0002) != 0;
  const bool groupWrites = (folder.mode & 0020) != 0 && folder.group != 0;
  if (!othersWrite && !groupWrites) {
    return plan;  // only root may write: root's own door, as it always ran
  }
  plan.as = RunAs::kRefused;
  plan.line = plan.program + ": the door's folder " + folder.path + " belongs to root (group " +
              folder.groupName + ") with permissions " + octal(folder.mode) + ", so " +
              (othersWrite ? std::string("anyone") : "group " + folder.groupName) +
              " may put files in it and a run as root would trust them; run " + plan.program +
              " as the door's user, or take that write permission away (chmod go-w " + folder.path +
              "); nothing was opened";
  return plan;
}

namespace {

std::optional<Account> accountOf(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  if (entry == nullptr) {
    return std::nullopt;
  }
  Account account{.name = entry->pw_name, .group = entry->pw_gid, .groups = {}};
  int count = 64;
  for (int attempt = 0; attempt < 2; ++attempt) {
    account.groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(account.name.c_str(), account.group, account.groups.data(), &count) >= 0) {
      account.groups.resize(static_cast<std::size_t>(count));
      return account;
    }
  }
  account.groups = {account.group};  // the list could not be had: the entry's own group
  return account;
}

std::string currentFolderPath() {
  std::vector<char> path(4096);
  if (::getcwd(path.data(), path.size()) == nullptr) {
    return ".";
  }
  return path.data();
}

[[noreturn]] void cannotChange(const RunPlan& plan, const std::string& what, int error) {
  throw NotPermitted(plan.program + ": could not become " + plan.user +
                     ", the owner of the door's folder (" + what +
                     (error != 0 ? std::string(": ") + std::strerror(error) : std::string()) +
                     "); nothing was opened");
}

bool holdsCapabilities() {
  __user_cap_header_struct header{.version = _LINUX_CAPABILITY_VERSION_3, .pid = 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) {
    return true;  // not known to hold none
  }
  return std::any_of(std::begin(data), std::end(data), [](const __user_cap_data_struct& set) {
    return set.effective != 0 || set.permitted != 0;
  });
}

}  // namespace

RunPlan planRunHere(std::string_view program) {
  struct stat status {};
  if (::stat(".", &status) != 0) {
    RunPlan asStarted;
    asStarted.program = program;
    return asStarted;
  }
  const DoorFolder folder{.path = currentFolderPath(),
                          .owner = status.st_uid,
                          .group = status.st_gid,
                          .groupName = groupName(status.st_gid),
                          .mode = status.st_mode & 07777};
  const uid_t effective = ::geteuid();
  return planRun(program, folder, effective,
                 effective == 0 && status.st_uid != 0 ? accountOf(status.st_uid) : std::nullopt);
}

void changeUser(const RunPlan& plan) {
  if (plan.as != RunAs::kFolderOwner) {
    return;
  }
  // Groups first: once the user is changed they can no longer be set.
  if (::setgroups(plan.groups.size(), plan.groups.data()) != 0) {
    cannotChange(plan, "setgroups", errno);
  }
  if (::setresgid(plan.gid, plan.gid, plan.gid) != 0) {
    cannotChange(plan, "setresgid", errno);
  }
  if (::setresuid(plan.uid, plan.uid, plan.uid) != 0) {
    cannotChange(plan, "setresuid", errno);
  }
  uid_t realUid = 0, effectiveUid = 0, savedUid = 0;
  gid_t realGid = 0, effectiveGid = 0, savedGid = 0;
  if (::getresuid(&realUid, &effectiveUid, &savedUid) != 0 || realUid != plan.uid ||
      effectiveUid != plan.uid || savedUid != plan.uid) {
    cannotChange(plan, "the user ids did not all change", 0);
  }
  if (::getresgid(&realGid, &effectiveGid, &savedGid) != 0 || realGid != plan.gid ||
      effectiveGid != plan.gid || savedGid != plan.gid) {
    cannotChange(plan, "the group ids did not all change", 0);
  }
  std::vector<gid_t> groups(plan.groups.size() + 1);
  const int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
  groups.resize(count < 0 ? 0 : static_cast<std::size_t>(count));
  std::sort(groups.begin(), groups.end());
  if (count < 0 || groups != plan.groups) {
    cannotChange(plan, "the supplementary groups are not the user's", 0);
  }
  if (holdsCapabilities()) {
    cannotChange(plan, "capabilities were kept", 0);
  }
  if (::setresuid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1)) == 0) {
    cannotChange(plan, "root could be had back", 0);
  }
}

std::optional<int> enterDoorFolder(const RunPlan& plan, std::string& said) {
  said.clear();
  try {
    if (plan.as == RunAs::kRefused) {
      throw NotPermitted(plan.line);
    }
    changeUser(plan);
  } catch (const NotPermitted& refusal) {
    writeReport(refusal.what());
    return exitStatusFor(refusal);
  }
  if (plan.as == RunAs::kFolderOwner) {
    said = plan.line;
  }
  return std::nullopt;
}

}  // namespace amorada
