// The power fails at any point of a run: the nightly batch run (message purge, then user purge
// with its compaction and index rebuild) and the index rebuild of menu choice 4. At every
// checkpoint of the run, and at its end, the files a power failure may leave (see
// power_failure_model.h) are made in a fresh directory. In each of them every record of a whole
// run's AMAST.DAT and AMSG.DAT is there, whole; so it is after the next run of the same program,
// and one more run leaves the files exactly as one whole run leaves them.
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "door/message_store.h"
#include "door/user_master_file.h"
#include "shared/exit_status.h"
#include "tests/door_runs.h"
#include "tests/power_failure_model.h"
#include "tests/test_support.h"

namespace amorada {
namespace {

using testing::dataFileContents;
using testing::DirectoryState;
using testing::PowerFailureModel;

// What is wrong with the records of `file` in `files` against a whole run's: "" when every
// record of the whole run's file is there, at a record boundary, and the file is whole records.
std::string missingRecords(const DirectoryState& files, const DirectoryState& wholeRun,
                           const std::string& file, std::size_t length) {
  const auto found = files.find(file);
  if (found == files.end()) {
    return file + " is missing";
  }
  const std::string& bytes = found->second;
  if (bytes.size() % length != 0) {
    return file + " is " + std::to_string(bytes.size()) + " bytes, not whole records";
  }
  std::set<std::string> records;
  for (std::size_t at = 0; at < bytes.size(); at += length) {
    records.insert(bytes.substr(at, length));
  }
  const std::string& kept = wholeRun.at(file);
  for (std::size_t at = 0; at < kept.size(); at += length) {
    if (!records.contains(kept.substr(at, length))) {
      return file + " has lost record " + std::to_string(at / length + 1) + " of a whole run's";
    }
  }
  return "";
}

std::string lostRecords(const DirectoryState& files, const DirectoryState& wholeRun) {
  std::string problem = missingRecords(files, wholeRun, "AMAST.DAT", UserRecord::kLength);
  if (problem.empty()) {
    problem = missingRecords(files, wholeRun, "AMSG.DAT", MessageRecord::kLength);
  }
  return problem;
}

std::string listing(const DirectoryState& files) {
  std::string text;
  for (const auto& [name, bytes] : files) {
    text += "  " + name + " (" + std::to_string(bytes.size()) + " bytes)\n";
  }
  return text;
}

using PowerLoss = testing::InTemporaryDirectory;

TEST_F(PowerLoss, EveryStateAPowerFailureMayLeaveKeepsEveryRecordAndTheNextRunsFinishTheWork) {
  for (const testing::DoorRun& run : testing::runsToSimulate()) {
    SCOPED_TRACE(run.name);
    testing::writeDoorDirectory(run);
    const DirectoryState before = testing::directoryContents();
    std::vector<PowerFailureModel::CrashPoint> points;
    {
      PowerFailureModel model;
      model.observe();
      const testing::Outcome whole = testing::runOnTerminal(run.program, run.keys, 0, 0);
      model.finish();
      ASSERT_EQ(whole.status, exit_status::kOk) << whole.report;
      points = model.crashPoints();
    }
    const DirectoryState wholeRun = dataFileContents();
    // The run changes what it is for: the batch run removes users and messages, the rebuild
    // writes the index files again.
    if (std::string_view(run.name).starts_with("batch run")) {
      ASSERT_LT(wholeRun.at("AMAST.DAT").size(), before.at("AMAST.DAT").size());
      ASSERT_LT(wholeRun.at("AMSG.DAT").size(), before.at("AMSG.DAT").size());
    } else {
      ASSERT_FALSE(wholeRun.contains("AMINDEX.Q"));
    }

    std::set<DirectoryState> tried;
    std::vector<std::string> failures;
    long states = 0;
    for (const PowerFailureModel::CrashPoint& point : points) {
      std::vector<std::pair<std::string, const DirectoryState*>> variants = {
          {"folders as flushed", &point.foldersAsFlushed},
          {"names kept, data as flushed", &point.namesKept}};
      for (std::size_t k = 0; k < point.oneChangeUndone.size(); ++k) {
        variants.emplace_back("folder change " + std::to_string(k + 1) + " since the flush undone",
                              &point.oneChangeUndone[k]);
      }
      for (const auto& [variant, crashState] : variants) {
        ++states;
        if (!tried.insert(*crashState).second) {
          continue;
        }
        const std::string where = std::string("power failure before ") + point.where + ", " +
                                  variant + ":\n" + listing(*crashState);
        std::string problem = lostRecords(*crashState, wholeRun);
        if (problem.empty()) {
          testing::writeDirectoryState(*crashState);
          const testing::Outcome next = testing::runOnTerminal(run.program, run.keys, 0, 0);
          if (next.status != exit_status::kOk) {
            problem =
                "the next run failed (status " + std::to_string(next.status) + "): " + next.report;
          } else if (problem = lostRecords(testing::directoryContents(), wholeRun);
                     !problem.empty()) {
            problem = "after the next run: " + problem;
          } else {
            const testing::Outcome again = testing::runOnTerminal(run.program, run.keys, 0, 0);
            if (again.status != exit_status::kOk || dataFileContents() != wholeRun) {
              problem = "one more run does not leave the files of one whole run:\n" +
                        listing(dataFileContents());
            }
          }
        }
        if (!problem.empty()) {
          failures.push_back(where + problem);
        }
      }
    }
    std::cout << run.name << ": " << points.size() << " crash points, " << states << " states, "
              << tried.size() << " different, " << tried.size() - failures.size() << " held"
              << std::endl;
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << tried.size()
                                  << " states failed; the first:\n"
                                  << (failures.empty() ? "" : failures.front());
  }
}

}  // namespace
}  // namespace amorada
