// The order of a run's file operations, as the power-loss model follows them, for the runs the
// power-loss suite simulates: a file is flushed after its last write before it is renamed into
// place; the marker AMAINT.PND is on disk, its name with it, before the first rename or erasing
// it guards; it is removed only when every file of the change is on disk, names and bytes; and
// at the end of the run everything it wrote is on disk.
#include <optional>
#include <string>
#include <vector>

#include "shared/exit_status.h"
#include "tests/door_runs.h"
#include "tests/power_failure_model.h"
#include "tests/test_support.h"

namespace amorada {
namespace {

using testing::DirectoryState;
using testing::PowerFailureModel;

constexpr const char* kMarker = "AMAINT.PND";

// The names and bytes of `current` that the disk does not hold as they are, one line each.
std::string notOnDisk(const DirectoryState& durable, const DirectoryState& current) {
  std::string lines;
  for (const auto& [name, bytes] : current) {
    const auto held = durable.find(name);
    if (held == durable.end()) {
      lines += "  " + name + ": its name is not on disk\n";
    } else if (held->second != bytes) {
      lines += "  " + name + ": the disk holds " + std::to_string(held->second.size()) +
               " other bytes than its " + std::to_string(bytes.size()) + "\n";
    }
  }
  for (const auto& [name, bytes] : durable) {
    if (!current.contains(name)) {
      lines += "  " + name + ": deleted, but still on disk\n";
    }
  }
  return lines;
}

// The bytes of the file a path leads to as its last flush left them; nullopt if never flushed.
std::optional<std::string> flushedBytesOf(const PowerFailureModel::TraceEntry& step,
                                          const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto names = step.now.folders.find(folder);
  if (names == step.now.folders.end() || !names->second.contains(name)) {
    return std::nullopt;
  }
  const auto bytes = step.flushedBytes.find(names->second.at(name));
  if (bytes == step.flushedBytes.end()) {
    return std::nullopt;
  }
  return bytes->second;
}

bool isTopLevel(const std::string& file) {
  return file.find('/') == std::string::npos;
}

bool isIndexFile(const std::string& file) {
  return file.starts_with("AMINDEX") || file.starts_with("amindex");
}

using WriteOrder = testing::InTemporaryDirectory;

TEST_F(WriteOrder, FlushesComeBeforeTheRenamesAndTheMarkerGuardsEveryStep) {
  for (const testing::DoorRun& run : testing::runsToSimulate()) {
    SCOPED_TRACE(run.name);
    testing::writeDoorDirectory(run);
    PowerFailureModel model;
    model.observe(PowerFailureModel::CrashPoints::kLeftOut);
    const testing::Outcome outcome = testing::runOnTerminal(run.program, run.keys, 0, 0);
    model.finish();
    ASSERT_EQ(outcome.status, exit_status::kOk) << outcome.report;

    const auto& trace = model.trace();
    long renamesChecked = 0;
    long guardedSteps = 0;
    long markerRemovals = 0;
    for (std::size_t k = 0; k < trace.size(); ++k) {
      const PowerFailureModel::TraceEntry& step = trace[k];
      const std::string where =
          "checkpoint " + std::to_string(k + 1) + " (" + step.operation + " " + step.file + ")";
      const bool renames = step.operation == "rename";
      const bool guarded = (renames && isTopLevel(step.file)) ||
                           (step.operation == "delete" && isIndexFile(step.file));
      const bool removesMarker = step.operation == "delete" && step.file == kMarker;
      if (!renames && !guarded && !removesMarker) {
        continue;  // no rule is about this step
      }
      const DirectoryState durable = PowerFailureModel::durableAt(step);
      const DirectoryState current = PowerFailureModel::currentAt(step);
      if (renames) {
        // What takes a name's place is on disk as it stands: flushed after its last write.
        ++renamesChecked;
        const std::optional<std::string> bytes = flushedBytesOf(step, step.file);
        ASSERT_TRUE(current.contains(step.file)) << where;
        EXPECT_TRUE(bytes && *bytes == current.at(step.file))
            << where << ": renamed before its last write was flushed";
      }
      // The door's files change only under a marker that is on disk, whole, with its name.
      if (guarded) {
        ++guardedSteps;
        EXPECT_TRUE(durable.contains(kMarker) && durable.at(kMarker).ends_with("end\r\n"))
            << where << ": the marker is not on disk";
      }
      // (A marker is made fresh: the delete before it is made finds none.)
      if (removesMarker && current.contains(kMarker)) {
        ++markerRemovals;
        EXPECT_EQ(notOnDisk(durable, current), "")
            << where << ": the marker goes before the change it guards is on disk";
      }
    }
    // At the end every name and every byte the run wrote is on disk.
    EXPECT_EQ(notOnDisk(PowerFailureModel::durableAt(trace.back()),
                        PowerFailureModel::currentAt(trace.back())),
              "")
        << "at the end of the run";
    // Each rule met what it is about.
    EXPECT_GT(guardedSteps, 0);
    EXPECT_GT(markerRemovals, 0);
    if (std::string_view(run.name).starts_with("batch run")) {
      EXPECT_GE(renamesChecked, 3);  // AMSG.DAT, AMSG.INX, AMAST.DAT
    }
  }
}

}  // namespace
}  // namespace amorada
