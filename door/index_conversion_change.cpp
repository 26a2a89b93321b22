#include "door/index_conversion_change.h"

#include <memory>
#include <string>
#include <vector>

#include "door/pending_work.h"
#include "door/recovery_plan.h"
#include "shared/ascii_case.h"
#include "shared/door_names.h"
#include "shared/durable_files.h"
#include "shared/format_error.h"
#include "shared/report_text.h"

namespace amorada {

void convertIntoIndexFiles(IndexFileAppender& appender,
                           const IndexFileAppender::Progress& progress) {
  std::vector<std::unique_ptr<WorkFileGuard>> guards;
  const std::vector<std::string> targets = appender.writeWorkFiles(progress, guards);
  if (targets.empty()) {
    return;
  }
  std::string details;
  std::vector<WorkFileGuard*> workFiles;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    details += targets[i] + "\r\n";
    workFiles.push_back(guards[i].get());
  }
  // The work files' names on disk before the record that names them: one flush for them all.
  flushDirectory();
  recordPendingWork(PendingWork::kIndexConversion, workFiles, details);
  finishIndexConversion(details);
}

void finishIndexConversion(std::string_view details) {
  // The recovery stops at a record of any other names before it gets here; nothing is renamed
  // for one that comes another way.
  if (const std::optional<std::string> line = notAnIndexFileLine(details)) {
    throw FormatError(kPendingWorkName, "names \"" + escapedForReport(*line) +
                                            "\", which is not one of the door's index files");
  }
  const PendingRecord record{PendingWork::kIndexConversion, std::string(details)};
  carryOutSteps(finishingSteps(record, observeForFinishing(record)), {});
}

}  // namespace amorada
