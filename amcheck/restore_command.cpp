/*
 * Lists the nights AMBACKUP can go back to, or goes back to before one of them. With a choice and
 * no --dry-run, the run lock is taken first, then any interrupted work is recovered, and only then
 * are the kept generations read and the restore planned. That way the plan sees the files as the
 * recovery left them. A plan with a refusal changes nothing. Otherwise the plan is described: for
 * a dry run before anything would be done, and for a real run after restoreNight, followed by
 * where the replaced files were kept.
 */
#include "amcheck/restore_command.h"

#include <cstdio>

#include "amcheck/report_writers.h"
#include "door/backup_nights.h"
#include "door/backups.h"
#include "door/door_files.h"
#include "door/pending_work.h"
#include "door/restore.h"
#include "door/run_state.h"
#include "shared/exit_status.h"
#include "shared/report_text.h"
#include "shared/run_lock.h"

namespace amorada::integrity {
namespace {

// Joins the names as "A, B and C": the first name takes no separator, the last takes " and ", and
// the others take ", ". A single name stands alone, and an empty list gives an empty text.
std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  }
  return text;
}

std::string nightText(const Night& night) {
  return "night " + std::to_string(night.number) + " (" + night.time + ", " + night.program + ")";
}

void listNights(const std::vector<GenerationKept>& generations, std::ostream& out) {
  const std::vector<NightKept> nights = nightsKept(generations);
  // Generations kept before nights were recorded have no night. They are counted here and reported
  // after the list, because the restore cannot reach them.
  std::size_t unknown = 0;
  for (const GenerationKept& kept : generations) {
    unknown += kept.night ? 0 : 1;
  }
  if (nights.empty()) {
    out << "AMBACKUP keeps no backup of a recorded night: there is nothing to go back to.\n";
  } else {
    out << "Nights AMBACKUP can go back to, the newest first:\n\n"
        << "  night  kept on              by        files it kept\n";
    for (const NightKept& kept : nights) {
      char number[16];
      // Right-aligned in seven columns, so the number lines up under the "  night" heading.
      std::snprintf(number, sizeof number, "%7d", kept.night.number);
      std::string program = kept.night.program;
      // Padded to at least eight characters so the file column lines up; a longer program name is
      // kept whole.
      program.resize(std::max<std::size_t>(program.size(), 8), ' ');
      out << number << "  " << kept.night.time << "  " << program << "  " << joined(kept.files)
          << "\n";
    }
    out << "\n`amcheck --restore NIGHT` puts the files back as they stood before that night\n"
           "(NIGHT: its number, or a date for its first night); add --dry-run to see what it\n"
           "would put back first.\n";
  }
  if (unknown > 0) {
    out << plural(static_cast<long long>(unknown), "backup was", "backups were")
        << " kept before nights were recorded; the restore does not go back past them\n"
           "(amcheck lists every backup with its time).\n";
  }
}

void describePlan(const RestorePlan& plan, bool dryRun, std::ostream& out) {
  out << (dryRun ? "Going back to before " : "Went back to before ") << nightText(*plan.night)
      << (dryRun ? " would put back:\n" : ", putting back:\n");
  bool userFile = false;
  for (const PutBack& kept : plan.putBack) {
    std::string file = kept.file;
    // Padded, or cut, to nine columns.
    file.resize(9, ' ');
    out << "  " << file << "  from AMBACKUP/" << generationName(kept.file, kept.generation)
        << ", kept by night " << kept.keptBy.number << "\n";
    // Putting back AMAST.DAT means the index files must be written again, which is reported after
    // the list.
    userFile = userFile || kept.file == "AMAST.DAT";
  }
  if (!plan.leftAsTheyStand.empty()) {
    out << "  " << joined(plan.leftAsTheyStand)
        << (plan.leftAsTheyStand.size() == 1 ? " stays" : " stay")
        << " as it stands: no night since changed it\n";
  }
  if (userFile) {
    out << "  then the index files are written again from AMAST.DAT\n";
  }
}

}  // namespace

int runRestore(const std::optional<std::string>& choice, bool dryRun, std::ostream& out,
               std::ostream& err) {
  beginNight("restore");
  if (!choice) {
    listNights(keptGenerations(), out);
    return exit_status::kOk;
  }
  std::optional<RunLock> lock;
  // A dry run takes no lock and recovers nothing, so it writes nothing. Otherwise the lock is held
  // in `lock` until the function returns.
  if (!dryRun) {
    lock.emplace(takeRunLock());
    try {
      const Recovered recovered = recoverInterruptedWork("amcheck");
      if (!recovered.line.empty()) {
        out << recovered.line << "\n";
      }
    } catch (const RunEnded& stop) {
      err << textForPeople(stop.what()) << "\n";
      // A recovery that stops the run ends the restore with that stop's own status.
      return stop.status();
    }
  }
  const std::vector<GenerationKept> generations = keptGenerations();
  const RestorePlan plan = planRestore(generations, *choice, backupGenerations());
  if (!plan.refusal.empty()) {
    err << "amcheck: " << textForPeople(plan.refusal) << "; nothing was changed\n";
    // When a night was found but cannot be restored, this is a data error (65). When no night
    // matches the choice, it is a usage error (64).
    return plan.night ? exit_status::kDataError : exit_status::kUsage;
  }
  if (dryRun) {
    describePlan(plan, true, out);
    out << "The files it replaces would be kept in AMBACKUP first, so the restore can be undone.\n"
           "Nothing was changed (--dry-run).\n";
    return exit_status::kOk;
  }
  restoreNight(plan);
  describePlan(plan, false, out);
  // No night kept this run means the replaced files went unkept. When backupGenerations() is 0,
  // the setting that causes it is named.
  if (const std::optional<Night> kept = keptThisRun(); !kept) {
    out << "The files it replaced were not kept"
        << (backupGenerations() == 0 ? " (AMORADA_BACKUPS=0).\n" : ".\n");
  } else {
    const int night = kept->number;
    out << "The files it replaced are kept in AMBACKUP as night " << night
        << ": `amcheck --restore " << night << "` undoes it.\n";
  }
  return exit_status::kOk;
}

}  // namespace amorada::integrity
