// The report for programs: one JSON document.
//
//   {"program": "amcheck", "today": "MM-DD-YYYY", "status": 65, "sound": false,
//    "findings": [{"file": "AMAST.DAT", "problem": "..."}], "notes": ["..."],
//    "statistics": {"users": {...}, "messages": {...}, "files": [{"name": ..., "size": ...}]},
//    "backups": null | {"files": [{"name": ..., "size": ..., "modified": "YYYY-MM-DD HH:MM:SS"}]},
//    "wouldPurge": (with /MDAYS: and /CDAYS:) {"messageDayLimit": 30, "userDayLimit": 90,
//       "notes": [...], "users": [{"record", "alias", "lastDateOn", "markedDeleted"}],
//       "messages": [{"key", "date", "markedForRemoval", "firstRecord", "lastRecord"}]}}
#include <cmath>
#include <cstdio>

#include "integrity_check/report_writers.h"
#include "shared/console.h"

namespace amorada::integrity {
namespace {

// Builds the document with the commas in their places.
class JsonWriter {
 public:
  // open and close handle the comma rules, so callers only state the structure.
  void beginObject() { open('{'); }
  void endObject() { close('}'); }
  void beginArray() { open('['); }
  void endArray() { close(']'); }
  // The key sets afterKey_, so the value that follows gets no comma of its own.
  void key(std::string_view name) {
    separate();
    out_ += jsonString(name) + ":";
    afterKey_ = true;
  }
  void value(std::string_view text) { scalar(jsonString(text)); }
  void value(const char* text) { value(std::string_view(text)); }
  void value(long number) { scalar(std::to_string(number)); }
  void value(int number) { scalar(std::to_string(number)); }
  // %.17g gives enough digits to read the same double back; NaN and infinity become null because
  // JSON has no literal for them.
  void value(double number) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", number);
    scalar(std::isfinite(number) ? text : "null");
  }
  void value(bool flag) { scalar(flag ? "true" : "false"); }
  void null() { scalar("null"); }
  template <typename T>
  void field(std::string_view name, const T& v) {
    key(name);
    value(v);
  }
  // Moves the text out with a final newline, so it is called once, when the document is done.
  std::string take() { return std::move(out_) + "\n"; }

 private:
  // Trace of {"a":1,"b":2}: beginObject writes { and clears needComma_; key a writes "a": with no
  // comma and sets afterKey_; value 1 clears afterKey_ and writes 1; key b finds needComma_ set
  // and writes ,"b":.
  void separate() {
    if (afterKey_) {
      afterKey_ = false;
    } else if (needComma_) {
      out_ += ',';
    }
    needComma_ = true;
  }
  void scalar(std::string_view text) {
    separate();
    out_ += text;
  }
  // Clearing needComma_ keeps a comma from coming before the first member or element.
  void open(char bracket) {
    separate();
    out_ += bracket;
    needComma_ = false;
  }
  // A closing bracket never takes a comma before it, but whatever follows it does.
  void close(char bracket) {
    out_ += bracket;
    needComma_ = true;
  }

  std::string out_;
  bool needComma_ = false;
  bool afterKey_ = false;
};

void files(JsonWriter& json, const std::vector<FileSize>& list) {
  json.beginArray();
  for (const FileSize& file : list) {
    json.beginObject();
    json.field("name", file.name);
    // The cast selects the long overload, since the writer has none for std::int64_t.
    json.field("size", static_cast<long>(file.size));
    json.endObject();
  }
  json.endArray();
}

void keptFiles(JsonWriter& json, const std::vector<KeptFile>& list) {
  json.beginArray();
  for (const KeptFile& file : list) {
    json.beginObject();
    json.field("name", file.name);
    json.field("size", static_cast<long>(file.size));
    json.field("modified", file.modified);
    json.endObject();
  }
  json.endArray();
}

void strings(JsonWriter& json, const std::vector<std::string>& list) {
  json.beginArray();
  for (const std::string& text : list) {
    json.value(text);
  }
  json.endArray();
}

}  // namespace

std::string jsonString(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else if (byte >= 0x80) {
      out += cp437Glyph(byte);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string jsonReport(const Report& report, int status) {
  JsonWriter json;
  json.beginObject();
  json.field("program", "amcheck");
  json.field("today", report.today);
  json.field("status", status);
  // sound is true only when there are no findings at all, whatever their severity.
  json.field("sound", report.findings.empty());
  json.field("unreadable", report.unreadable);

  json.key("findings");
  json.beginArray();
  for (const Finding& finding : report.findings) {
    json.beginObject();
    json.field("file", finding.file);
    json.field("problem", finding.problem);
    json.endObject();
  }
  json.endArray();
  json.key("notes");
  strings(json, report.notes);

  json.key("statistics");
  json.beginObject();
  json.key("users");
  json.beginObject();
  json.field("total", report.users.total);
  json.field("markedDeleted", report.users.markedDeleted);
  json.field("notSeenFor30Days", report.users.notSeenFor30Days);
  json.field("notSeenFor90Days", report.users.notSeenFor90Days);
  json.field("notSeenFor365Days", report.users.notSeenFor365Days);
  json.endObject();
  json.key("messages");
  json.beginObject();
  json.field("total", report.messages.total);
  json.field("markedForRemoval", report.messages.markedForRemoval);
  json.key("oldest");
  // Without a message date these are null rather than an empty string.
  report.messages.oldest.empty() ? json.null() : json.value(report.messages.oldest);
  json.key("newest");
  report.messages.newest.empty() ? json.null() : json.value(report.messages.newest);
  json.endObject();
  json.key("files");
  files(json, report.files);
  json.endObject();

  json.key("backups");
  // null means there is no AMBACKUP folder; an empty files array means the folder is there but
  // holds no regular file.
  if (report.backupFolderPresent) {
    json.beginObject();
    json.key("files");
    keptFiles(json, report.backups);
    json.endObject();
  } else {
    json.null();
  }

  // Without a preview the wouldPurge key is left out entirely rather than set to null.
  if (report.preview) {
    const PurgePreview& preview = *report.preview;
    json.key("wouldPurge");
    json.beginObject();
    json.field("messageDayLimitText", preview.messageDayLimitText);
    json.field("userDayLimitText", preview.userDayLimitText);
    json.field("messageDayLimit", preview.messageDayLimit);
    json.field("userDayLimit", preview.userDayLimit);
    json.key("notes");
    strings(json, preview.notes);
    json.key("users");
    json.beginArray();
    for (const PreviewUser& user : preview.users) {
      json.beginObject();
      json.field("record", user.record);
      json.field("alias", user.alias);
      json.field("lastDateOn", user.lastDateOn);
      json.field("markedDeleted", user.markedDeleted);
      json.endObject();
    }
    json.endArray();
    json.key("messages");
    json.beginArray();
    for (const PreviewMessage& message : preview.messages) {
      json.beginObject();
      json.field("key", message.key);
      json.field("date", message.date);
      json.field("markedForRemoval", message.markedForRemoval);
      json.field("firstRecord", message.firstRecord);
      json.field("lastRecord", message.lastRecord);
      json.endObject();
    }
    json.endArray();
    json.endObject();
  }
  json.endObject();
  return json.take();
}

}  // namespace amorada::integrity
