/*
 * Runs amcheck's checks over one listing of the door directory, collects their findings, notes and
 * statistics into a Report, and maps a Report to an exit status. Every check after the listing
 * runs inside guarded, so a file one check cannot read ends only that check and marks the report
 * unreadable. The order carries data between checks: the directory check fills the
 * BatchRunOutlook, the user file is read before the index files that are held against it, and the
 * purge preview needs the users, the messages and the outlook.
 */
#include "integrity_check/door_check.h"

#include <exception>

#include "integrity_check/checks.h"
#include "maintenance/door_files.h"
#include "maintenance/pending_work.h"
#include "shared/door_names.h"
#include "shared/exit_status.h"
#include "shared/file_error.h"
#include "shared/run_lock.h"

namespace amorada::integrity {
namespace {

// Runs one check; a file it cannot read becomes a finding, and the check ends there.
template <typename Check>
void guarded(Report& report, Check&& check) {
  // Only FileError is caught; any other exception leaves checkDoorDirectory.
  try {
    check();
  } catch (const FileError& failure) {
    // This flag makes exitStatusFor return kFileFailure whatever else was found.
    report.unreadable = true;
    report.add(FindingCode::kUnreadable, failure.file(),
               std::string("cannot be read: ") + failure.what());
  }
}

// Only regular files with a door file name or a work file name (matched ignoring case) go into the
// size statistics.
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
    // Without a listing no check can run, so the report holds only this finding.
    door = DoorDirectory::scan(".");
  } catch (const FileError& failure) {
    report.unreadable = true;
    report.add(FindingCode::kUnreadable, "the door directory",
               std::string("cannot be listed: ") + failure.what());
    return report;
  }
  guarded(report, [&] {
    // A caller that holds the run lock itself would see its own lock here, so the probe is skipped
    // for it.
    if (!options.holdsRunLock && runLockIsHeld()) {
      report.notes.push_back(
          "another program (amaint, amixcvrt or amconv) is working on the files now: work files "
          "and pending work found here may be its own, under way");
    }
  });

  BatchRunOutlook outlook;
  checkDirectoryEntries(door, report, outlook);
  UserFile users;
  // If the user file cannot be read, users keeps its default value for the checks below.
  guarded(report, [&] { users = checkUserMasterFile(door, report.today, report); });
  if (users.oldLayout) {
    // amaint refuses such a file before anything else it does.
    outlook.stopsAtStart = users.oldLayout;
  }
  guarded(report, [&] { checkIndexFiles(door, users, report); });
  MessageFiles messages;
  guarded(report, [&] { messages = checkMessageFiles(door, report); });
  guarded(report, [&] { checkWorkFiles(door, report, outlook); });
  guarded(report, [&] { checkDoorAccess(door, report); });
  guarded(report, [&] { checkBackupFolder(door, report); });
  // Entries come from the sorted listing, so the file statistics are in name order.
  for (const DirectoryEntry& entry : door.entries()) {
    if (isSizedFile(entry)) {
      report.files.push_back({entry.name, entry.size});
    }
  }
  // The preview is made only when both day limits were given.
  if (options.messageDayLimitText && options.userDayLimitText) {
    guarded(report, [&] {
      report.preview = previewBatchRun(*options.messageDayLimitText, *options.userDayLimitText,
                                       users, messages, outlook, options.today);
    });
  }
  return report;
}

// Being unable to read a file takes precedence over any finding. With FailOn::kNotice any finding
// fails; otherwise only damage does, so one non-damage finding gives kDataError under kNotice and
// kOk otherwise.
int exitStatusFor(const Report& report, FailOn failOn) {
  if (report.unreadable) {
    return exit_status::kFileFailure;
  }
  const bool fails =
      failOn == FailOn::kNotice ? !report.findings.empty() : report.count(Severity::kDamage) > 0;
  return fails ? exit_status::kDataError : exit_status::kOk;
}

}  // namespace amorada::integrity
