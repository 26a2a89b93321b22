// What AMAINT keeps for the length of one run. Owned by main and handed to every operation.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "door/clock.h"
#include "door/run_record.h"
#include "shared/failure_status.h"  // RunEnded
#include "shared/run_lock.h"

namespace amorada {

enum class RunMode { Interactive, Batch };

struct RunState {
  RunMode runMode = RunMode::Interactive;
  // The day limits of a batch run, as texts cut from the command line.
  std::string messageDayLimitText;
  std::string userDayLimitText;
  // Users marked deleted since the run began, by the review and the purge together.
  std::int16_t deletedThisRun = 0;
  // Set once a message purge of this run has kept a message; from then on every purge of
  // the run replaces the message files, even one that keeps nothing.
  bool messageKeptThisRun = false;
  // What the run has done, for the last line of the log: messages that left the store (of
  // them, those the door had marked for removal), users that left AMAST.DAT, and whether the
  // index files were written again.
  long messagesRemoved = 0;
  long markedMessagesRemoved = 0;
  std::int64_t usersRemoved = 0;
  bool indexRebuilt = false;
  // Replaced by tests to fix the date.
  std::function<std::string()> today = systemDate;
  // The clock, in seconds since the epoch; replaced by tests to make a pass run past midnight.
  std::function<std::time_t()> now = [] { return std::time(nullptr); };
  // What the run is doing, for the report when a file operation fails.
  std::string activity = "start-up";
  // The directory's run lock while the run writes (beginWriting, endWriting), and the record
  // that names the run meanwhile (it goes first: declared after the lock).
  std::optional<RunLock> runLock;
  std::optional<RunRecord> runRecord;
  // How long a run waits for the run lock another program holds, and for the lock the door holds
  // on the record of a user the purge marks, before it ends with 75: a lock held for a moment
  // does not end the night's run.
  std::chrono::milliseconds runLockWait{30000};
  std::chrono::milliseconds recordLockWait{10000};
  // The files kept in AMBACKUP during this run: each is kept once, as it stood before the run
  // first touched it.
  std::set<std::string> backedUp;
  // A line for the operator under the menu when it is next drawn (what an interrupted run left
  // and this one finished); empty when there is none.
  std::string notice;
};

}  // namespace amorada
