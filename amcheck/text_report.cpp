// The report for people: a repair run's changes first, then the findings, one line each, led by
// their severity (damage or notice) and marked where `amcheck --repair` mends them, the figures,
// the preview, the status, and last the one line that says what to run.
#include <algorithm>
#include <cstdio>
#include <functional>

#include "amcheck/report_writers.h"
#include "shared/code_page_437.h"
#include "shared/report_text.h"

namespace amorada::integrity {
namespace {

// %g prints at most six significant digits without trailing zeros, so a limit of 30 shows as 30
// and 30.5 as 30.5, where to_string would give 30.000000.
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// "the finding", "the 4 findings".
std::string theFindings(std::size_t count) {
  return count == 1 ? "the finding"
                    : "the " + plural(static_cast<std::int64_t>(count), "finding", "findings");
}

constexpr const char* kRepairable = " [repairable]";

// The changes of a repair run, or those a dry run would make.
void repairs(const Report& report, const std::function<void(const std::string&)>& line) {
  // A dry run names its own command, so its lines read as what would change rather than what did.
  const char* const run = report.dryRun ? "amcheck --repair --dry-run" : "amcheck --repair";
  // An empty list still gives one line, so every repair run opens the report with its outcome.
  if (report.repairs.empty()) {
    line(std::string(run) + ": nothing to change");
    return;
  }
  line(std::string(run) + ": " +
       plural(static_cast<std::int64_t>(report.repairs.size()), "change", "changes") +
       (report.dryRun ? " it would make" : " made"));
  for (const RepairAction& repair : report.repairs) {
    line(std::string(report.dryRun ? "  would repair: " : "  repaired: ") + repair.file + ": " +
         repair.action);
  }
}

// The findings, or that there are none.
void findingLines(const Report& report, const std::function<void(const std::string&)>& line) {
  // After a repair, the findings are those of the check made after it.
  if (report.findings.empty()) {
    // Only a real repair adds " now"; a dry run changed nothing, so files sound after it were
    // sound before it.
    line(std::string("amcheck: the door's files are sound") +
         (report.repairRun && !report.dryRun ? " now" : ""));
  } else {
    // The same summary text as findingsSummary gives elsewhere, with a warning when some files
    // could not be read and the list may be short.
    line("amcheck: " + findingsSummary(report) +
         (report.unreadable ? " (some files could not be read)" : ""));
    for (const Finding& finding : report.findings) {
      line("  " + std::string(severityName(finding.severity())) + ": " + finding.file + ": " +
           finding.problem + (finding.repairable() ? kRepairable : ""));
    }
  }
}

// The figures: users, messages, the files and the backups kept.
void figureLines(const Report& report, const std::function<void(const std::string&)>& line) {
  const UserStatistics& users = report.users;
  // An unreadable file gives one line in place of its figures, so zero counts are never shown as
  // if they had been counted.
  if (users.unreadable) {
    line("Users: unreadable (AMAST.DAT could not be read)");
  } else {
    line("Users: " + std::to_string(users.total) + ", marked deleted " +
         std::to_string(users.markedDeleted) + "; not seen for more than 30 days " +
         std::to_string(users.notSeenFor30Days) + ", 90 days " +
         std::to_string(users.notSeenFor90Days) + ", 365 days " +
         std::to_string(users.notSeenFor365Days));
  }
  const MessageStatistics& messages = report.messages;
  if (messages.unreadable) {
    line("Messages: unreadable (AMSG.DAT or AMSG.INX could not be read)");
  } else {
    // The oldest-to-newest range is left out when oldest is empty; newest is not tested on its
    // own.
    line("Messages: " + std::to_string(messages.total) + ", marked for removal " +
         std::to_string(messages.markedForRemoval) +
         (messages.oldest.empty() ? std::string()
                                  : "; oldest " + messages.oldest + ", newest " + messages.newest));
  }
  line("Files:");
  for (const FileSize& file : report.files) {
    line("  " + file.name + " " + std::to_string(file.size) + " bytes");
  }
  // The list only appears when AMBACKUP exists; an existing but empty folder still gets its header
  // line, with nothing under it.
  if (report.backupFolderPresent) {
    line("Backups in AMBACKUP: " +
         plural(static_cast<std::int64_t>(report.backups.size()), "file", "files") +
         " (NAME the newest, NAME.1 the one before it, ...)");
    for (const KeptFile& file : report.backups) {
      line("  " + file.name + " " + std::to_string(file.size) + " bytes, modified " +
           file.modified);
    }
  }
}

// What a batch run with the preview's day limits would remove.
void previewLines(const PurgePreview& preview,
                  const std::function<void(const std::string&)>& line) {
  line("");
  // The switches show the limits as given; the parenthesis shows the values the preview used for
  // them.
  line("A batch run with /MDAYS:" + preview.messageDayLimitText +
       " /CDAYS:" + preview.userDayLimitText + " (messages older than " +
       std::to_string(preview.messageDayLimit) + " days, users not seen for more than " +
       number(preview.userDayLimit) + " days) would remove:");
  for (const std::string& note : preview.notes) {
    line("  note: " + note);
  }
  line("  " + plural(static_cast<std::int64_t>(preview.users.size()), "user", "users"));
  for (const PreviewUser& user : preview.users) {
    line("    record " + std::to_string(user.record) + "  " + user.alias + "  last visit " +
         user.lastDateOn + (user.markedDeleted ? "  (marked deleted)" : ""));
  }
  line("  " + plural(static_cast<std::int64_t>(preview.messages.size()), "message", "messages"));
  for (const PreviewMessage& message : preview.messages) {
    line("    " + message.key + "  " + message.date +
         (message.markedForRemoval ? "  (marked for removal)" : ""));
  }
}

}  // namespace

// After a real repair the counts are what remains, hence " left". For example, 2 damage and 0
// notices after a repair give "2 findings of damage left"; 0 damage and 3 notices give "3 notices,
// no damage".
std::string findingsSummary(const Report& report) {
  const std::size_t damage = report.count(Severity::kDamage);
  const std::size_t notices = report.count(Severity::kNotice);
  const std::string left = report.repairRun && !report.dryRun ? " left" : "";
  // Without damage the notices are always named, even when their count is zero.
  if (damage == 0) {
    return plural(static_cast<std::int64_t>(notices), "notice", "notices") + left + ", no damage";
  }
  return plural(static_cast<std::int64_t>(damage), "finding", "findings") + " of damage" +
         (notices == 0
              ? ""
              : " and " + plural(static_cast<std::int64_t>(notices), "notice", "notices")) +
         left;
}

// One closing line, chosen in order: unreadable files first, since the findings may then be
// incomplete; then no findings; then notices only; then damage, worded by how many findings are
// repairable.
std::string whatToRun(const Report& report) {
  if (report.unreadable) {
    return "Some files could not be read: once they can, run amcheck again.";
  }
  const std::size_t total = report.findings.size();
  if (total == 0) {
    if (report.repairRun && !report.dryRun) {
      return "Nothing more to run: the door's files are sound after the repair.";
    }
    // Changes listed here were not made yet, since a real repair returned above, so the line asks
    // for the real run.
    return report.repairs.empty() ? "Nothing to run: the door's files are sound."
                                  : "Run \"amcheck --repair\" to make these changes.";
  }
  // The count covers notices as well as damage, and the texts below compare it with the total of
  // both.
  const auto repairable = static_cast<std::size_t>(
      std::count_if(report.findings.begin(), report.findings.end(),
                    [](const Finding& finding) { return finding.repairable(); }));
  const bool afterRepair = report.repairRun && !report.dryRun;
  if (report.count(Severity::kDamage) == 0) {
    // Notices only: what an interrupted run left, which the next amaint run finishes (and a
    // repair now), and what the door lives with.
    if (repairable == 0) {
      return "No damage: the door lives with these (see FINDING CODES in amcheck(1)).";
    }
    // For example, 3 notices all repairable give the amaint line; 3 notices with 1 repairable give
    // the "mends some" line.
    return repairable == total
               ? "No damage: the next amaint run finishes what an interrupted run left."
               : "No damage: the next amaint run mends some; the door lives with the rest.";
  }
  if (repairable == 0) {
    return std::string("\"amcheck --repair\" mends none of ") +
           (afterRepair ? "those left" : "them") + ": see FINDING CODES in amcheck(1).";
  }
  const std::string run =
      afterRepair ? "Run \"amcheck --repair\" again for " : "Run \"amcheck --repair\" to mend ";
  // For example, 5 findings with 2 repairable give "Run "amcheck --repair" to mend 2 of 5
  // findings; ..."; with all 5 repairable, "... to mend the 5 findings."
  if (repairable == total) {
    return run + theFindings(total) + ".";
  }
  return run + std::to_string(repairable) + " of " + std::to_string(total) +
         " findings; see amcheck(1) for the rest.";
}

// Control bytes below 0x20 and DEL become escapes, bytes from 0x80 up become their code page 437
// glyphs, and printable ASCII passes through. A newline inside stored text is escaped too, so it
// cannot split a report line.
std::string textForPeople(std::string_view text) {
  std::string shown;
  // Only a lower bound: escapes and glyphs take more than one character per byte.
  shown.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      appendByteEscape(shown, byte);
    } else if (byte >= 0x80) {
      shown += cp437Glyph(byte);
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string textReport(const Report& report, int status) {
  std::string out;
  // Every line goes through textForPeople before its newline, so text from the door's files cannot
  // break the one-line-per-item layout.
  const auto line = [&](const std::string& text) { out += textForPeople(text) + "\n"; };

  // Only a repair run, real or dry, opens with its changes.
  if (report.repairRun) {
    repairs(report, line);
  }
  findingLines(report, line);
  for (const std::string& note : report.notes) {
    line("  note: " + note);
  }

  line("");
  line("Today: " + report.today);
  figureLines(report, line);

  if (report.preview) {
    previewLines(*report.preview, line);
  }
  line("");
  // The status is the caller's, printed as given; nothing here derives it from the report.
  line("Status " + std::to_string(status));
  line(whatToRun(report));
  return out;
}

}  // namespace amorada::integrity
