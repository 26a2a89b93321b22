#include "door/run_record.h"

#include <ctime>
#include <string_view>
#include <utility>

#include "shared/door_names.h"
#include "shared/durable_files.h"
#include "shared/file_error.h"
#include "shared/record_file.h"
#include "shared/run_lock.h"

namespace amorada {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::size_t kTimestampLength = 19;  // 2026-12-12 03:30:01

// "YYYY-MM-DD HH:MM:SS" and nothing else: only such a text is ever shown.
bool isTimestamp(std::string_view text) {
  constexpr std::string_view kForm = "dddd-dd-dd dd:dd:dd";
  if (text.size() != kForm.size()) {
    return false;
  }
  for (std::size_t i = 0; i < kForm.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kForm[i] == 'd' ? !digit : text[i] != kForm[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string logTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

RunRecord::RunRecord() {
  writeFileDurably(kRunRecordName, logTimestamp() + std::string(kLineEnd));
}

RunRecord::RunRecord(RunRecord&& other) noexcept : owned_(other.owned_) {
  other.owned_ = false;
}

RunRecord& RunRecord::operator=(RunRecord&& other) noexcept {
  std::swap(owned_, other.owned_);
  return *this;
}

void RunRecord::finish() {
  owned_ = false;
  removeFileDurably(kRunRecordName);
}

RunRecord::~RunRecord() {
  if (!owned_) {
    return;
  }
  try {
    removeFileDurably(kRunRecordName);
  } catch (const FileError&) {
    // Left for the next run, which says the run before it was cut short: one too many.
  }
}

std::optional<std::string> interruptedRunStart() {
  try {
    if (!fileExists(kRunRecordName) || runLockIsHeld()) {
      return std::nullopt;
    }
    RecordFile record(kRunRecordName, 1, OpenMode::kReadOnly);
    const std::string text =
        record.readAllAtMost(kTimestampLength + kLineEnd.size(), "bytes a run's record holds");
    const std::string_view stamp = std::string_view(text).substr(0, kTimestampLength);
    if (text.size() != kTimestampLength + kLineEnd.size() || !text.ends_with(kLineEnd) ||
        !isTimestamp(stamp)) {
      return std::nullopt;
    }
    return std::string(stamp);
  } catch (const std::exception&) {
    return std::nullopt;  // a link, a folder, a file too long or unreadable: none of ours
  }
}

}  // namespace amorada
