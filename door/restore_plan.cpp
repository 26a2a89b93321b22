#include "door/restore_plan.h"

#include <algorithm>
#include <map>

namespace amorada {
namespace {

bool isDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i != 4 && i != 7 && (text[i] < '0' || text[i] > '9')) {
      return false;
    }
  }
  return true;
}

bool isNightNumber(std::string_view text) {
  return !text.empty() && text.size() <= 9 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The generations of `file`, the newest first.
std::vector<GenerationKept> generationsOf(const std::vector<GenerationKept>& generations,
                                          std::string_view file) {
  std::vector<GenerationKept> found;
  std::copy_if(generations.begin(), generations.end(), std::back_inserter(found),
               [&](const GenerationKept& kept) { return kept.file == file; });
  std::sort(found.begin(), found.end(), [](const GenerationKept& a, const GenerationKept& b) {
    return a.generation < b.generation;
  });
  return found;
}

std::string backupName(const GenerationKept& kept) {
  return "AMBACKUP/" + kept.file +
         (kept.generation == 0 ? std::string() : "." + std::to_string(kept.generation));
}

}  // namespace

std::vector<NightKept> nightsKept(const std::vector<GenerationKept>& generations) {
  std::map<int, NightKept> nights;
  for (const std::string_view file : kRestoredFiles) {
    for (const GenerationKept& kept : generationsOf(generations, file)) {
      if (!kept.night) {
        continue;
      }
      NightKept& night = nights[kept.night->number];
      night.night = *kept.night;
      if (std::find(night.files.begin(), night.files.end(), kept.file) == night.files.end()) {
        night.files.push_back(kept.file);
      }
    }
  }
  std::vector<NightKept> newestFirst;
  for (auto night = nights.rbegin(); night != nights.rend(); ++night) {
    newestFirst.push_back(night->second);
  }
  return newestFirst;
}

namespace {

// The night `choice` names (its number, or a date for the last night of that date) into
// `plan`; false, with the plan's refusal, when it names none AMBACKUP keeps.
bool chooseNight(const std::vector<NightKept>& nights, std::string_view choice, RestorePlan& plan) {
  if (isNightNumber(choice)) {
    const int number = std::stoi(std::string(choice));
    for (const NightKept& kept : nights) {
      if (kept.night.number == number) {
        plan.night = kept.night;
      }
    }
  } else if (isDate(choice)) {
    for (const NightKept& kept : nights) {  // the newest first: the last one of the date wins
      if (kept.night.time.starts_with(choice)) {
        plan.night = kept.night;
      }
    }
  } else {
    plan.refusal =
        "\"" + std::string(choice) + "\" is neither the number of a night nor a date (YYYY-MM-DD)";
    return false;
  }
  if (!plan.night) {
    plan.refusal = "AMBACKUP keeps no backup of a night " +
                   (isDate(choice) ? "of " : std::string("numbered ")) + std::string(choice);
    return false;
  }
  return true;
}

// Which generation of `file` the restore to the night `from` puts back, or that the file stays
// as it stands; false, with the plan's refusal and nothing put back, when which generation stood
// before the night cannot be told.
bool planFile(const std::vector<GenerationKept>& generations, std::string_view file, int from,
              int generationsKept, RestorePlan& plan) {
  const std::vector<GenerationKept> standing = generationsOf(generations, file);
  std::optional<GenerationKept> chosen;
  std::optional<GenerationKept> unknown;  // the newest generation of no recorded night
  bool older = false;                     // one kept before the night was found
  for (const GenerationKept& kept : standing) {
    if (!kept.night) {
      unknown = unknown ? unknown : kept;
      older = true;  // kept before nights were recorded, or ...
      continue;
    }
    if (unknown) {
      // Generations kept before nights were recorded are older than every one recorded; one
      // of no known night newer than a recorded one leaves open which stood before the night.
      plan.refusal = backupName(*unknown) + " was kept on a night AMBACKUP/NIGHTS does not " +
                     "know, after " + backupName(kept) + " of night " +
                     std::to_string(kept.night->number) + ": put " + std::string(file) +
                     " back by hand (see amaint(1), BACKUPS)";
      plan.putBack.clear();
      return false;
    }
    if (kept.night->number < from) {
      older = true;
      break;
    }
    chosen = kept;
  }
  // The oldest generation left is of a later night than the one chosen, and older ones may have
  // gone as the newest came: whether the file changed in between cannot be told.
  if (chosen && !older && chosen->night->number != from &&
      static_cast<int>(standing.size()) >= generationsKept) {
    plan.refusal = std::string(file) + "'s backups do not reach back to night " +
                   std::to_string(from) + ": the oldest of the " + std::to_string(generationsKept) +
                   " kept (" + backupName(*chosen) + ") is of night " +
                   std::to_string(chosen->night->number);
    plan.putBack.clear();
    return false;
  }
  if (chosen) {
    plan.putBack.push_back({chosen->file, chosen->generation, *chosen->night});
  } else {
    plan.leftAsTheyStand.emplace_back(file);
  }
  return true;
}

}  // namespace

RestorePlan planRestore(const std::vector<GenerationKept>& generations, std::string_view choice,
                        int generationsKept) {
  RestorePlan plan;
  if (!chooseNight(nightsKept(generations), choice, plan)) {
    return plan;
  }
  const int from = plan.night->number;
  for (const std::string_view file : kRestoredFiles) {
    if (!planFile(generations, file, from, generationsKept, plan)) {
      return plan;
    }
  }
  return plan;
}

}  // namespace amorada
