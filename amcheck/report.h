// What amcheck found in a door directory: the findings, the figures, and what a batch run
// would remove. Texts hold the bytes as they stand in the files (code page 437); the two
// writers convert and escape them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "amcheck/finding_codes.h"

namespace amorada::integrity {

// Something wrong, or left unfinished, in one file.
struct Finding {
  FindingCode code;
  std::string file;     // the door's name for it (AMAST.DAT), or the name on disk
  std::string problem;  // one sentence: what is wrong and what it means for amaint or the door
  // false where `amcheck --repair`, run as this run is, could not mend it (another user's file)
  bool mendableHere = true;

  bool repairable() const { return findingKind(code).repairable && mendableHere; }
  Severity severity() const { return findingKind(code).severity; }
};

// One change `amcheck --repair` made (or, with --dry-run, would make).
struct RepairAction {
  std::string file;    // the file changed, as the door names it
  std::string action;  // one sentence: what was done, and where anything taken out was kept
};

struct UserStatistics {
  bool unreadable = false;  // AMAST.DAT could not be read: the figures are not known
  long total = 0;           // records, up to the 32767 the door numbers
  long markedDeleted = 0;
  // Users whose last visit lies more than this many days before today (as the purge counts).
  long notSeenFor30Days = 0;
  long notSeenFor90Days = 0;
  long notSeenFor365Days = 0;
};

struct MessageStatistics {
  bool unreadable = false;  // the message files could not be read: the figures are not known
  long total = 0;           // entries of AMSG.INX, or headers of AMSG.DAT when there is no index
  long markedForRemoval = 0;
  std::string oldest;  // dates as stored; empty when no message has a calendar date
  std::string newest;
};

struct FileSize {
  std::string name;  // as on disk
  std::int64_t size = 0;
};

// A file in AMBACKUP: one generation of a backup (NAME the newest, NAME.1 the one before, ...).
struct KeptFile {
  std::string name;  // as on disk
  std::int64_t size = 0;
  std::string modified;  // local time, "YYYY-MM-DD HH:MM:SS"
};

// A user or a message that a batch run with the given limits would remove.
struct PreviewUser {
  int record = 0;
  std::string alias;
  std::string lastDateOn;
  bool markedDeleted = false;  // marked before the run
};
struct PreviewMessage {
  std::string key;   // the header's key (the index's when the entry names no header)
  std::string date;  // the header's date as stored
  bool markedForRemoval = false;
  int firstRecord = 0;
  int lastRecord = 0;
};

struct PurgePreview {
  std::string messageDayLimitText;  // as given after /MDAYS:
  std::string userDayLimitText;     // as given after /CDAYS:
  long messageDayLimit = 0;
  double userDayLimit = 0;
  std::vector<PreviewUser> users;
  std::vector<PreviewMessage> messages;
  // What shapes the outcome: a purge that would remove nothing after all, a run that would stop.
  std::vector<std::string> notes;
};

struct Report {
  std::string today;
  std::vector<Finding> findings;
  // Worth knowing, not wrong: another program at work, how findings were cut short.
  std::vector<std::string> notes;
  // A file could not be read, so the check is not complete.
  bool unreadable = false;
  UserStatistics users;
  MessageStatistics messages;
  std::vector<FileSize> files;
  bool backupFolderPresent = false;
  std::vector<KeptFile> backups;  // the regular files in AMBACKUP, each file's generations in order
  std::optional<PurgePreview> preview;

  // A repair run: the changes made (or planned, for a dry run), and the findings above are
  // those of the check after it.
  bool repairRun = false;
  bool dryRun = false;
  std::vector<RepairAction> repairs;

  void add(FindingCode code, std::string file, std::string problem) {
    findings.push_back({code, std::move(file), std::move(problem), true});
  }
  // The findings of this severity.
  std::size_t count(Severity severity) const {
    std::size_t n = 0;
    for (const Finding& finding : findings) {
      n += finding.severity() == severity;
    }
    return n;
  }
};

// Findings of one kind in one file, the first few in full and the rest counted, so a file damaged
// throughout gives a readable report.
class FindingRun {
 public:
  static constexpr std::size_t kShown = 20;

  FindingRun(Report& report, FindingCode code, std::string file)
      : report_(report), code_(code), file_(std::move(file)) {}
  void add(std::string problem) {
    if (++count_ <= kShown) {
      report_.add(code_, file_, std::move(problem));
    }
  }
  // After the last add: one more finding that counts those not shown, "and 7 more <what>".
  void finish(const std::string& what) {
    if (count_ > kShown) {
      report_.add(code_, file_, "and " + std::to_string(count_ - kShown) + " more " + what);
    }
  }

 private:
  Report& report_;
  FindingCode code_;
  std::string file_;
  std::size_t count_ = 0;
};

}  // namespace amorada::integrity
