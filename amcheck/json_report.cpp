// The report for programs: one JSON document, of the schema man/amcheck-report.schema.json
// (amcheck(1), JSON OUTPUT). Its members are a contract: a change to them changes the schema
// file, the manual and kSchemaVersion together.
#include <cmath>
#include <cstdio>

#include "amcheck/report_writers.h"
#include "amcheck/stored_fields.h"
#include "shared/code_page_437.h"

namespace amorada::integrity {
namespace {

constexpr int kSchemaVersion = 2;

// Builds the document with the commas in their places.
class JsonWriter {
 public:
  void beginObject() { open('{'); }
  void endObject() { close('}'); }
  void beginArray() { open('['); }
  void endArray() { close(']'); }
  void key(std::string_view name) {
    separate();
    out_ += jsonString(name) + ":";
    afterKey_ = true;
  }
  void value(std::string_view text) { scalar(jsonString(text)); }
  void value(const char* text) { value(std::string_view(text)); }
  void value(long number) { scalar(std::to_string(number)); }
  void value(int number) { scalar(std::to_string(number)); }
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
  std::string take() { return std::move(out_) + "\n"; }

 private:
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
  void open(char bracket) {
    separate();
    out_ += bracket;
    needComma_ = false;
  }
  void close(char bracket) {
    out_ += bracket;
    needComma_ = true;
  }

  std::string out_;
  bool needComma_ = false;
  bool afterKey_ = false;
};

// A stored date as ISO 8601, or null where the text is no date.
void date(JsonWriter& json, std::string_view name, std::string_view stored,
          std::optional<std::string> (*iso8601)(std::string_view) = isoDate) {
  json.key(name);
  if (const auto iso = iso8601(stored)) {
    json.value(*iso);
  } else {
    json.null();
  }
}

// A stored date: its ISO 8601 form (or null) and, as "<name>Raw", the text as stored.
void storedDate(JsonWriter& json, const std::string& name, std::string_view stored) {
  date(json, name, stored);
  json.field(name + "Raw", stored);
}

// A stored text: without its filler and, as "<name>Raw", as stored.
void storedText(JsonWriter& json, const std::string& name, std::string_view stored) {
  json.field(name, withoutFiller(stored));
  json.field(name + "Raw", stored);
}

// A backup's time of last writing, "YYYY-MM-DD HH:MM:SS" local time, in the ISO 8601 form
// "YYYY-MM-DDTHH:MM:SS"; null where it could not be had.
void localTime(JsonWriter& json, std::string_view name, std::string time) {
  json.key(name);
  if (time.size() == 19 && time[10] == ' ') {
    time[10] = 'T';
    json.value(time);
  } else {
    json.null();
  }
}

void files(JsonWriter& json, const std::vector<FileSize>& list) {
  json.beginArray();
  for (const FileSize& file : list) {
    json.beginObject();
    json.field("name", file.name);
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
    localTime(json, "modified", file.modified);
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

void repairs(JsonWriter& json, const std::vector<RepairAction>& list) {
  json.beginArray();
  for (const RepairAction& repair : list) {
    json.beginObject();
    json.field("file", repair.file);
    json.field("action", repair.action);
    json.endObject();
  }
  json.endArray();
}

void findings(JsonWriter& json, const std::vector<Finding>& list) {
  json.beginArray();
  for (const Finding& finding : list) {
    json.beginObject();
    json.field("code", findingKind(finding.code).id);
    json.field("file", finding.file);
    json.field("severity", severityName(finding.severity()));
    json.field("repairable", finding.repairable());
    json.field("text", finding.problem);
    json.endObject();
  }
  json.endArray();
}

// A figure of a file that could not be read is null: not known, not 0.
void count(JsonWriter& json, std::string_view name, long value, bool unknown) {
  json.key(name);
  if (unknown) {
    json.null();
  } else {
    json.value(value);
  }
}

void statistics(JsonWriter& json, const Report& report) {
  json.beginObject();
  const UserStatistics& users = report.users;
  json.key("users");
  json.beginObject();
  count(json, "total", users.total, users.unreadable);
  count(json, "markedDeleted", users.markedDeleted, users.unreadable);
  count(json, "notSeenFor30Days", users.notSeenFor30Days, users.unreadable);
  count(json, "notSeenFor90Days", users.notSeenFor90Days, users.unreadable);
  count(json, "notSeenFor365Days", users.notSeenFor365Days, users.unreadable);
  json.endObject();
  const MessageStatistics& messages = report.messages;
  json.key("messages");
  json.beginObject();
  count(json, "total", messages.total, messages.unreadable);
  count(json, "markedForRemoval", messages.markedForRemoval, messages.unreadable);
  // Only dates of the calendar are counted, so both are dates or both are null.
  date(json, "oldest", messages.unreadable ? std::string() : messages.oldest);
  date(json, "newest", messages.unreadable ? std::string() : messages.newest);
  json.endObject();
  json.key("files");
  files(json, report.files);
  json.endObject();
}

// What a batch run with the preview's day limits would remove.
void wouldPurge(JsonWriter& json, const PurgePreview& preview) {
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
    storedText(json, "alias", user.alias);
    storedDate(json, "lastVisit", user.lastDateOn);
    json.field("markedDeleted", user.markedDeleted);
    json.endObject();
  }
  json.endArray();
  json.key("messages");
  json.beginArray();
  for (const PreviewMessage& message : preview.messages) {
    json.beginObject();
    storedText(json, "key", message.key);
    storedDate(json, "date", message.date);
    json.field("markedForRemoval", message.markedForRemoval);
    json.field("firstRecord", message.firstRecord);
    json.field("lastRecord", message.lastRecord);
    json.endObject();
  }
  json.endArray();
  json.endObject();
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
  json.field("schemaVersion", kSchemaVersion);
  json.field("program", "amcheck");
  // The clock's date is today's whatever its year; a stored date before 1900 is taken for a
  // two-digit year and has no ISO form.
  date(json, "today", report.today, isoCalendarDate);
  json.field("status", status);
  json.field("sound", report.findings.empty());
  json.field("unreadable", report.unreadable);

  json.field("repairRun", report.repairRun);
  json.field("dryRun", report.dryRun);
  json.key("repairs");
  repairs(json, report.repairs);

  json.key("findings");
  findings(json, report.findings);
  json.key("notes");
  strings(json, report.notes);

  json.key("statistics");
  statistics(json, report);

  json.key("backups");
  if (report.backupFolderPresent) {
    json.beginObject();
    json.key("files");
    keptFiles(json, report.backups);
    json.endObject();
  } else {
    json.null();
  }

  if (report.preview) {
    json.key("wouldPurge");
    wouldPurge(json, *report.preview);
  }
  json.endObject();
  return json.take();
}

}  // namespace amorada::integrity
