// The record of a run of amaint at work, AMAINT.RUN: written once the run holds the folder's run
// lock, removed before it lets the lock go, whatever way the run ends. One left behind names a
// run that was killed (its log has a first line and no last one): the next run says so in its
// first line.
#pragma once

#include <optional>
#include <string>

namespace amorada {

inline constexpr const char* kRunRecordName = "AMAINT.RUN";

// Local date and time as the log and the record give it: 2026-12-12 03:30:01.
std::string logTimestamp();

// While it lives, the record names this run: "YYYY-MM-DD HH:MM:SS" (when the run took the run
// lock), CR LF. Made by the holder of the run lock; a failure to write it ends the run as any
// failing file operation does. Removing it cannot fail the run: a record that stays only makes
// the next run say that one run more was cut short.
class RunRecord {
 public:
  RunRecord();
  ~RunRecord();
  RunRecord(RunRecord&& other) noexcept;
  RunRecord(const RunRecord&) = delete;
  RunRecord& operator=(const RunRecord&) = delete;
  // Both name the one file: the one given up goes with `other`.
  RunRecord& operator=(RunRecord&& other) noexcept;

  // The run ends as it should: the record goes (a FileError when it cannot).
  void finish();

 private:
  bool owned_ = true;
};

// When a record is there and no program holds the run lock (so its run is gone): the time it
// gives; nullopt otherwise, and for a file that is not such a record (it is never shown).
std::optional<std::string> interruptedRunStart();

}  // namespace amorada
