// The restore's choice of generations against a model of the history it undoes: nights change
// some of the three files, each change keeps the file's version before it as the newest
// generation (the oldest beyond the number kept going), and the model remembers every file's
// version at the start of every night. Going back over a night must give each file that version,
// or refuse; it must not refuse while every file has fewer generations than are kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "door/restore_plan.h"

namespace amorada {
namespace {

const std::vector<std::string> kFiles = {"AMAST.DAT", "AMSG.DAT", "AMSG.INX"};

struct History {
  int keep = 7;
  std::map<std::string, int> version = {{"AMAST.DAT", 0}, {"AMSG.DAT", 0}, {"AMSG.INX", 0}};
  // Per file, the generations newest first: the version each holds and the night that kept it
  // (0: kept before nights were recorded).
  std::map<std::string, std::vector<std::pair<int, int>>> generations;
  std::map<int, std::map<std::string, int>> atStartOf;  // night -> file -> version
  // The file has as many generations as are kept: an older one may have gone, and AMBACKUP cannot
  // tell whether one did.
  std::map<std::string, bool> full;

  void night(int number, const std::vector<std::string>& changed) {
    atStartOf[number] = version;
    for (const std::string& file : changed) {
      auto& kept = generations[file];
      kept.insert(kept.begin(), {version[file], number});
      if (static_cast<int>(kept.size()) > keep) {
        kept.pop_back();
      }
      full[file] = static_cast<int>(kept.size()) == keep;
      ++version[file];
    }
  }

  std::vector<GenerationKept> standing() const {
    std::vector<GenerationKept> found;
    for (const auto& [file, kept] : generations) {
      for (std::size_t g = 0; g < kept.size(); ++g) {
        std::optional<Night> night;
        if (kept[g].second > 0) {
          night =
              Night{kept[g].second,
                    "2026-12-" + std::to_string(10 + kept[g].second % 20) + " 03:00:00", "amaint"};
        }
        found.push_back({file, static_cast<int>(g), night});
      }
    }
    return found;
  }

  // Each file's version after the plan is carried out.
  std::map<std::string, int> after(const RestorePlan& plan) const {
    std::map<std::string, int> files = version;
    for (const PutBack& back : plan.putBack) {
      files[back.file] = generations.at(back.file)[static_cast<std::size_t>(back.generation)].first;
    }
    return files;
  }
};

TEST(RestorePlan, GoingBackOverANightGivesEachFileItsVersionAtTheNightsStartOrRefuses) {
  std::mt19937 random(20261213);
  int checked = 0;
  int refused = 0;
  for (int trial = 0; trial < 400; ++trial) {
    History history;
    history.keep = 1 + static_cast<int>(random() % 8);
    const int nights = 1 + static_cast<int>(random() % 14);
    for (int number = 1; number <= nights; ++number) {
      std::vector<std::string> changed;
      for (const std::string& file : kFiles) {
        if (random() % 3 != 0) {
          changed.push_back(file);
        }
      }
      if (changed.empty()) {
        changed.push_back(kFiles[random() % 3]);
      }
      history.night(number, changed);
    }
    const std::vector<GenerationKept> standing = history.standing();
    for (const NightKept& listed : nightsKept(standing)) {
      const int number = listed.night.number;
      const RestorePlan plan = planRestore(standing, std::to_string(number), history.keep);
      SCOPED_TRACE("trial " + std::to_string(trial) + ", night " + std::to_string(number) + " of " +
                   std::to_string(nights) + ", " + std::to_string(history.keep) + " kept");
      ASSERT_TRUE(plan.night.has_value());
      EXPECT_EQ(plan.night->number, number);
      if (!plan.refusal.empty()) {
        ++refused;
        EXPECT_TRUE(plan.putBack.empty());
        EXPECT_TRUE(std::any_of(history.full.begin(), history.full.end(),
                                [](const auto& file) { return file.second; }))
            << "refused with room left: " << plan.refusal;
        EXPECT_NE(number, nights) << "the last night can always be gone back over";
        continue;
      }
      ++checked;
      EXPECT_EQ(history.after(plan), history.atStartOf.at(number));
    }
  }
  EXPECT_GT(checked, 1000);
  EXPECT_GT(refused, 10);
}

TEST(RestorePlan, NightsAreChosenByNumberOrDateAndGenerationsOfNoRecordedNightEndTheWalk) {
  History history;
  history.night(0, {"AMAST.DAT", "AMSG.DAT", "AMSG.INX"});  // kept before nights were recorded
  history.night(1, {"AMSG.DAT", "AMSG.INX"});
  history.night(2, {"AMAST.DAT"});
  history.night(3, {"AMSG.DAT", "AMSG.INX"});
  const std::vector<GenerationKept> standing = history.standing();

  const std::vector<NightKept> nights = nightsKept(standing);
  ASSERT_EQ(nights.size(), 3u);
  EXPECT_EQ(nights[0].night.number, 3);
  EXPECT_EQ(nights[1].files, std::vector<std::string>{"AMAST.DAT"});

  // The date of night 2 ("2026-12-12") names it; night 1's is "2026-12-11".
  const RestorePlan byDate = planRestore(standing, "2026-12-12", 7);
  ASSERT_EQ(byDate.refusal, "");
  EXPECT_EQ(byDate.night->number, 2);
  EXPECT_EQ(history.after(byDate), history.atStartOf.at(2));
  EXPECT_EQ(planRestore(standing, "1", 7).leftAsTheyStand, std::vector<std::string>{});
  EXPECT_EQ(history.after(planRestore(standing, "1", 7)), history.atStartOf.at(1));

  struct Refused {
    std::string choice;
    std::string says;
  };
  for (const Refused& row : std::vector<Refused>{
           {"9", "AMBACKUP keeps no backup of a night numbered 9"},
           {"2026-12-31", "AMBACKUP keeps no backup of a night of 2026-12-31"},
           {"last", "\"last\" is neither the number of a night nor a date (YYYY-MM-DD)"},
           {"12-12-2026", "neither the number of a night nor a date"},
       }) {
    const RestorePlan plan = planRestore(standing, row.choice, 7);
    EXPECT_NE(plan.refusal.find(row.says), std::string::npos) << row.choice << ": " << plan.refusal;
    EXPECT_TRUE(plan.putBack.empty());
  }

  // A generation of no known night newer than one of a known night: which stood before cannot
  // be told.
  std::vector<GenerationKept> odd = standing;
  for (GenerationKept& kept : odd) {
    if (kept.file == "AMSG.DAT" && kept.generation == 0) {
      kept.night.reset();
    }
  }
  const RestorePlan unsure = planRestore(odd, "1", 7);
  EXPECT_NE(unsure.refusal.find("AMBACKUP/AMSG.DAT was kept on a night AMBACKUP/NIGHTS does not "
                                "know"),
            std::string::npos)
      << unsure.refusal;
}

}  // namespace
}  // namespace amorada
