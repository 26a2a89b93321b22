// Going back over one night or more: from the generations AMBACKUP keeps and the night that kept
// each (backup_nights), what a restore puts back. A file is put back as it stood before the night
// chosen: the oldest of its generations kept by that night or a later one, taken from the newest
// down until a generation kept before it. A file no night since changed is left as it stands.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "door/backup_nights.h"

namespace amorada {

// A generation of a restored file in AMBACKUP: its place (0 the newest) and the night that kept
// it, when the record knows it.
struct GenerationKept {
  std::string file;  // "AMSG.DAT"
  int generation = 0;
  std::optional<Night> night;
};

// A night AMBACKUP can go back to, with the files it kept.
struct NightKept {
  Night night;
  std::vector<std::string> files;
};

// The nights the generations name, the newest first.
std::vector<NightKept> nightsKept(const std::vector<GenerationKept>& generations);

struct PutBack {
  std::string file;  // "AMSG.DAT"
  int generation = 0;
  Night keptBy;
};

struct RestorePlan {
  std::optional<Night> night;  // the night gone back over (with every later one)
  std::vector<PutBack> putBack;
  std::vector<std::string> leftAsTheyStand;  // files no night since then changed
  std::string refusal;                       // why it cannot be done; "" when it can
};

// `choice` is a night's number ("42") or a date ("2026-12-12": its first night);
// `generationsKept` the number of generations kept of each file (AMORADA_BACKUPS): a file that
// has that many may have lost older ones. A file whose state before the night cannot be told
// from what is kept refuses the whole restore.
RestorePlan planRestore(const std::vector<GenerationKept>& generations, std::string_view choice,
                        int generationsKept);

}  // namespace amorada
