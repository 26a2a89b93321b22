#include "shared/run_as_owner.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shared/exit_status.h"

namespace amorada {
namespace {

// Who a run works as, written out from the rule an operator is given: a run that is not root's
// goes on as started; root in a folder another user owns becomes that user (the user's own groups
// and the folder's group, never root's group; without a passwd entry the folder's group alone, or
// the group of no one when that is root's); root in root's folder goes on as root while only
// root (or root's group) may write there, and is refused when any other group or anyone may,
// sticky bit or not.
TEST(RunAsOwner, WhoARunWorksAsFromTheFolderAndTheRunningUser) {
  const Account door{.name = "door", .group = 1000, .groups = {1000, 100, 24}};
  const Account loner{.name = "loner", .group = 1000, .groups = {1000}};
  const Account staffed{.name = "staffed", .group = 0, .groups = {0}};
  constexpr RunAs kAsStarted = RunAs::kAsStarted, kOwner = RunAs::kFolderOwner,
                  kRefused = RunAs::kRefused;
  struct Case {
    const char* what;
    uid_t euid;
    uid_t owner;
    gid_t group;
    mode_t mode;
    std::optional<Account> account;
    RunAs as;
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
    const char* said;  // kFolderOwner: the whole line; kRefused: what the line must name
  } const cases[] = {
      // clang-format off
      {"the door's user in its folder", 1000, 1000, 1000, 0755, door, kAsStarted, 0, 0, {}, ""},
      {"the door's user in a folder anyone may write", 1000, 1000, 1000, 0777, door, kAsStarted, 0, 0, {}, ""},
      {"another user in root's open folder", 4242, 0, 0, 0777, std::nullopt, kAsStarted, 0, 0, {}, ""},
      {"root in its own folder", 0, 0, 0, 0755, std::nullopt, kAsStarted, 0, 0, {}, ""},
      {"root in its own closed folder", 0, 0, 0, 0700, std::nullopt, kAsStarted, 0, 0, {}, ""},
      {"root in its folder its group may write", 0, 0, 0, 0775, std::nullopt, kAsStarted, 0, 0, {}, ""},
      {"root in its folder another group may only read", 0, 0, 50, 0755, std::nullopt, kAsStarted, 0, 0, {}, ""},
      {"root in its folder anyone may write", 0, 0, 0, 0777, std::nullopt, kRefused, 0, 0, {}, "so anyone may"},
      {"root in its sticky folder anyone may write", 0, 0, 0, 01777, std::nullopt, kRefused, 0, 0, {}, "permissions 1777"},
      {"root in its folder others alone may write", 0, 0, 0, 0703, std::nullopt, kRefused, 0, 0, {}, "permissions 0703"},
      {"root in its folder group 50 may write", 0, 0, 50, 0775, std::nullopt, kRefused, 0, 0, {}, "so group staff may"},
      {"root in its sticky folder group 50 may write", 0, 0, 50, 01770, std::nullopt, kRefused, 0, 0, {}, "permissions 1770"},
      {"root in the door's folder", 0, 1000, 1000, 0755, door, kOwner, 1000, 1000, {24, 100, 1000},
       "running as user door (uid 1000), the owner of the door's folder"},
      {"root in the door's folder of another group", 0, 1000, 2000, 0770, loner, kOwner, 1000, 1000, {1000, 2000},
       "running as user loner (uid 1000), the owner of the door's folder"},
      {"root in the door's folder of root's group", 0, 1000, 0, 0755, loner, kOwner, 1000, 1000, {1000},
       "running as user loner (uid 1000), the owner of the door's folder"},
      {"root in the folder of a user whose own group is root's", 0, 1001, 50, 0755, staffed, kOwner, 1001, 0, {0, 50},
       "running as user staffed (uid 1001), the owner of the door's folder"},
      {"root in a door's folder anyone may write", 0, 1000, 1000, 0777, door, kOwner, 1000, 1000, {24, 100, 1000},
       "running as user door (uid 1000), the owner of the door's folder"},
      {"root in the folder of a uid without an entry", 0, 4242, 4242, 0755, std::nullopt, kOwner, 4242, 4242, {4242},
       "running as uid 4242, the owner of the door's folder"},
      {"the same, the folder of root's group", 0, 4242, 0, 0700, std::nullopt, kOwner, 4242, 65534, {65534},
       "running as uid 4242, the owner of the door's folder"},
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DoorFolder folder{.path = "/srv/door",
                            .owner = c.owner,
                            .group = c.group,
                            .groupName = c.group == 50 ? "staff" : std::to_string(c.group),
                            .mode = c.mode};
    const RunPlan plan = planRun("amaint", folder, c.euid, c.account);
    EXPECT_EQ(plan.as, c.as);
    if (c.as == kOwner) {
      EXPECT_EQ(plan.uid, c.uid);
      EXPECT_EQ(plan.gid, c.gid);
      EXPECT_EQ(plan.groups, c.groups);
      EXPECT_EQ(plan.line, c.said);
    } else if (c.as == kRefused) {
      // One line, from the program, naming the folder, its owner and mode, and what to do.
      EXPECT_EQ(plan.line.find('\n'), std::string::npos);
      EXPECT_TRUE(plan.line.starts_with("amaint: ")) << plan.line;
      for (const std::string& named :
           {std::string("/srv/door"), std::string("belongs to root"), std::string(c.said),
            std::string("as the door's user"), std::string("chmod go-w /srv/door")}) {
        EXPECT_NE(plan.line.find(named), std::string::npos) << named << " in: " << plan.line;
      }
    }
  }
}

TEST(RunAsOwner, ARefusedPlanEndsWithStatus77AndAPlanAsStartedGoesOn) {
  std::string said = "left over";
  RunPlan refused;
  refused.as = RunAs::kRefused;
  refused.program = "amcheck";
  refused.line = "amcheck: refused";
  EXPECT_EQ(enterDoorFolder(refused, said), std::optional<int>(exit_status::kNotPermitted));
  EXPECT_EQ(said, "");
  RunPlan asStarted;
  asStarted.program = "amcheck";
  EXPECT_EQ(enterDoorFolder(asStarted, said), std::nullopt);
  EXPECT_EQ(said, "");
}

}  // namespace
}  // namespace amorada
