// The user review's search over the largest user master file the door can number, with a
// search text that matches nobody: the operator waits for this before the menu returns.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "amaint/user_review.h"

namespace {

namespace fs = std::filesystem;

class LargeDoor {
 public:
  explicit LargeDoor(const std::string& sampleDoor) {
    std::string pattern = (fs::temp_directory_path() / "amorada-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::abort();
    }
    directory_ = pattern;
    previous_ = fs::current_path();
    fs::current_path(directory_);
    const std::string command = sampleDoor + " --users 32767 > /dev/null";
    if (std::system(command.c_str()) != 0) {
      std::abort();
    }
  }
  ~LargeDoor() {
    fs::current_path(previous_);
    fs::remove_all(directory_);
  }

 private:
  fs::path directory_;
  fs::path previous_;
};

std::string sampleDoorPath;

void BM_ReviewSearchWithNoMatch(benchmark::State& state) {
  LargeDoor door(sampleDoorPath);
  amorada::RunState run;
  for (auto _ : state) {
    amorada::ScreenConsole screen;
    screen.pushLine("NOBODY HAS THIS NAME");
    amorada::reviewUsers(screen, run);
  }
  state.counters["users"] = 32767;
}
BENCHMARK(BM_ReviewSearchWithNoMatch)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  sampleDoorPath = fs::absolute(fs::path(argv[0]).parent_path() / "sample_door").string();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
