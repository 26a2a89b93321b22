/*
 * Works out, on copies, what the user purge would do to the records: each is marked if too old,
 * the numbers of the records a compaction would drop are gathered, and they enter the plan only
 * when some user was marked this run.
 */
#include "door/user_purge_plan.h"

#include "door/purge_rules.h"

namespace amorada {

bool compactsUsers(std::int64_t markedThisRun) {
  return markedThisRun > 0;
}

bool droppedByCompaction(std::span<const std::uint8_t> record) {
  return UserRecord::isDeleted(record);
}

UserPurgePlan planUserPurge(std::span<const UserRecord> records,
                            const std::function<std::string()>& today, double dayLimit,
                            std::int64_t markedEarlierThisRun) {
  UserPurgePlan plan;
  std::vector<int> leaving;
  for (std::size_t i = 0; i < records.size(); ++i) {
    UserRecord record = records[i];
    plan.markedBefore += record.isDeleted();
    // The marking pass marks a user too old; the compaction then drops every marked record.
    if (isUserTooOld(record, today(), dayLimit)) {
      ++plan.tooOld;
      record.markDeleted();
    }
    if (droppedByCompaction(record.bytes)) {
      leaving.push_back(static_cast<int>(i + 1));
    }
  }
  // With no earlier mark and no user too old, nothing compacts, so users marked before the run
  // stay and removed is left empty.
  plan.compacts = compactsUsers(markedEarlierThisRun + plan.tooOld);
  if (plan.compacts) {
    plan.removed = std::move(leaving);
  }
  return plan;
}

}  // namespace amorada
