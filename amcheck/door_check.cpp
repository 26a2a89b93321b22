#include "amcheck/door_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <exception>

#include "amcheck/checks.h"
#include "door/door_files.h"
#include "door/pending_work.h"
#include "shared/door_names.h"
#include "shared/exit_status.h"
#include "shared/file_error.h"
#include "shared/run_lock.h"

namespace amorada::integrity {
namespace {

// Runs one check; a file it cannot read becomes a finding, and the check ends there (false).
template <typename Check>
bool guarded(Report& report, Check&& check) {
  try {
    check();
    return true;
  } catch (const FileError& failure) {
    report.unreadable = true;
    report.add(FindingCode::kUnreadable, failure.file(),
               std::string("cannot be read: ") + failure.what());
    return false;
  }
}

// A door file's owner, group and permissions can be given by a repair run as this one is when
// its user owns the file or is root, or when the file is root's and the run, started as root,
// gives root's files to the folder's owner first. Anything else takes root's chown.
void markAccessMendable(Report& report, const CheckOptions& options) {
  const uid_t running = ::geteuid();
  for (Finding& finding : report.findings) {
    struct stat status {};
    if (finding.code != FindingCode::kDoorAccess || running == 0 ||
        ::lstat(finding.file.c_str(), &status) != 0) {
      continue;
    }
    finding.mendableHere =
        status.st_uid == running || (status.st_uid == 0 && options.rootHandsOver);
  }
}

bool isSizedFile(const DirectoryEntry& entry) {
  if (entry.kind != FileKind::kRegular) {
    return false;
  }
  if (isDoorFileName(entry.name)) {
    return true;
  }
  for (const WorkFile& work : kWorkFiles) {
    if (equalIgnoringCase(entry.name, work.name)) {
      return true;
    }
  }
  return false;
}

}  // namespace

Report checkDoorDirectory(const CheckOptions& options) {
  Report report;
  report.today = options.today();
  DoorDirectory door;
  try {
    door = DoorDirectory::scan(".");
  } catch (const FileError& failure) {
    report.unreadable = true;
    report.add(FindingCode::kUnreadable, "the door directory",
               std::string("cannot be listed: ") + failure.what());
    return report;
  }
  guarded(report, [&] {
    if (!options.holdsRunLock && runLockIsHeld()) {
      report.notes.push_back(
          "another program (amaint, amixcvrt or amconv) is working on the files now: work files "
          "and pending work found here may be its own, under way");
    }
  });

  BatchRunOutlook outlook;
  checkDirectoryEntries(door, report, outlook);
  UserFile users;
  report.users.unreadable =
      !guarded(report, [&] { users = checkUserMasterFile(door, report.today, report); });
  if (users.oldLayout) {
    // amaint refuses such a file before anything else it does.
    outlook.stopsAtStart = users.oldLayout;
  }
  guarded(report, [&] { checkIndexFiles(door, users, report); });
  MessageFiles messages;
  report.messages.unreadable =
      !guarded(report, [&] { messages = checkMessageFiles(door, report); });
  guarded(report, [&] { checkWorkFiles(door, report, outlook); });
  guarded(report, [&] { checkDoorAccess(door, report); });
  markAccessMendable(report, options);
  guarded(report, [&] { checkBackupFolder(door, report); });
  for (const DirectoryEntry& entry : door.entries()) {
    if (isSizedFile(entry)) {
      report.files.push_back({entry.name, entry.size});
    }
  }
  if (options.messageDayLimitText && options.userDayLimitText) {
    guarded(report, [&] {
      report.preview = previewBatchRun(*options.messageDayLimitText, *options.userDayLimitText,
                                       users, messages, outlook, options.today);
    });
  }
  return report;
}

int statusOfFindings(const Report& report, FailOn failOn) {
  if (report.unreadable) {
    return exit_status::kFileFailure;
  }
  const bool fails =
      failOn == FailOn::kNotice ? !report.findings.empty() : report.count(Severity::kDamage) > 0;
  return fails ? exit_status::kDataError : exit_status::kOk;
}

}  // namespace amorada::integrity
