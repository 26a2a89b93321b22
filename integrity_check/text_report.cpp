// The report for people: the findings first, one line each, then the figures and the preview.
#include <cstdio>

#include "integrity_check/report_writers.h"
#include "shared/console.h"
#include "shared/report_text.h"

namespace amorada::integrity {
namespace {

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// Only a count of exactly 1 takes the singular, so plural(0, "file", "files") gives "0 files".
std::string plural(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

// Control bytes below 0x20 and DEL become escapes, and bytes from 0x80 up become the glyph
// cp437Glyph gives. Printable ASCII passes through unchanged, so a name read from a door file
// cannot break a line.
std::string textForPeople(std::string_view text) {
  std::string shown;
  // The reserve is only a lower bound, because an escape or a glyph can take more than one byte.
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
  // Every line, fixed text included, passes through textForPeople and ends in one newline, so each
  // finding keeps to its own line.
  const auto line = [&](const std::string& text) { out += textForPeople(text) + "\n"; };

  if (report.findings.empty()) {
    line("amcheck: the door's files are sound");
  } else {
    // The note about unreadable files appears only here, so it is shown only when there is at
    // least one finding.
    line("amcheck: " + plural(report.findings.size(), "finding", "findings") +
         (report.unreadable ? " (some files could not be read)" : ""));
    for (const Finding& finding : report.findings) {
      line("  " + finding.file + ": " + finding.problem);
    }
  }
  for (const std::string& note : report.notes) {
    line("  note: " + note);
  }

  // A blank line sets the findings and notes apart from the figures.
  line("");
  line("Today: " + report.today);
  const UserStatistics& users = report.users;
  line("Users: " + std::to_string(users.total) + ", marked deleted " +
       std::to_string(users.markedDeleted) + "; not seen for more than 30 days " +
       std::to_string(users.notSeenFor30Days) + ", 90 days " +
       std::to_string(users.notSeenFor90Days) + ", 365 days " +
       std::to_string(users.notSeenFor365Days));
  const MessageStatistics& messages = report.messages;
  // Both dates are added only when oldest is not empty, and newest is printed alongside it without
  // a check of its own.
  line("Messages: " + std::to_string(messages.total) + ", marked for removal " +
       std::to_string(messages.markedForRemoval) +
       (messages.oldest.empty() ? std::string()
                                : "; oldest " + messages.oldest + ", newest " + messages.newest));
  line("Files:");
  for (const FileSize& file : report.files) {
    line("  " + file.name + " " + std::to_string(file.size) + " bytes");
  }
  // The section is printed whenever the folder exists, so an empty AMBACKUP still reads "0 files".
  if (report.backupFolderPresent) {
    line("Backups in AMBACKUP: " + plural(report.backups.size(), "file", "files") +
         " (NAME the newest, NAME.1 the one before it, ...)");
    for (const KeptFile& file : report.backups) {
      line("  " + file.name + " " + std::to_string(file.size) + " bytes, modified " +
           file.modified);
    }
  }

  // Without a preview, the whole batch-run section and its blank line are left out.
  if (report.preview) {
    const PurgePreview& preview = *report.preview;
    line("");
    // Each limit is shown twice, first as the text given on the command line and then as the
    // number used. The message limit is a whole number, while the user limit goes through
    // number(), so it may read like 30.5.
    line("A batch run with /MDAYS:" + preview.messageDayLimitText +
         " /CDAYS:" + preview.userDayLimitText + " (messages older than " +
         std::to_string(preview.messageDayLimit) + " days, users not seen for more than " +
         number(preview.userDayLimit) + " days) would remove:");
    for (const std::string& note : preview.notes) {
      line("  note: " + note);
    }
    line("  " + plural(preview.users.size(), "user", "users"));
    for (const PreviewUser& user : preview.users) {
      line("    record " + std::to_string(user.record) + "  " + user.alias + "  last visit " +
           user.lastDateOn + (user.markedDeleted ? "  (marked deleted)" : ""));
    }
    line("  " + plural(preview.messages.size(), "message", "messages"));
    for (const PreviewMessage& message : preview.messages) {
      line("    " + message.key + "  " + message.date +
           (message.markedForRemoval ? "  (marked for removal)" : ""));
    }
  }
  line("");
  // The report always ends with the exit status it was given.
  line("Status " + std::to_string(status));
  return out;
}

}  // namespace amorada::integrity
