#include "maintenance/index_rebuild.h"

#include "maintenance/failure_trap.h"
#include "shared/exit_status.h"
#include "shared/index_files.h"
#include "shared/user_master_file.h"

namespace amorada {

void recreateUserIndexes(Console& console, RunState& state) {
  state.activity = "index rebuild";
  console.ClearStatusRow();
  console.moveTo(kStatusRow, 15);
  console.print("Erasing Old Index Files.......");
  // The one guarded step: no old file to erase is fine, anything else ends the run here,
  // before a single entry is written.
  if (const auto failure = underFailureTrap([] { deleteIndexFiles(); })) {
    throw RunEnded(failure->isLockConflict() ? exit_status::kLockHeld : exit_status::kFileFailure,
                   "amaint: " + state.activity + ": " + failure->what());
  }

  // Read only, and without locks: the door may go on using AMAST.DAT meanwhile.
  UserMasterFile users;
  users.open();
  const std::int16_t count = users.recordCount();
  console.ClearStatusRow();
  console.moveTo(kStatusRow, 15);
  console.print("Recreating Indexes:");
  IndexFileAppender indexFiles;
  for (int number = 1; number <= count; ++number) {
    const auto k = static_cast<std::int16_t>(number);
    console.moveTo(kStatusRow, 35);
    console.printNumber(count - number);
    // Every record gets its entry, marked deleted or not, whatever its alias holds.
    const UserRecord record = users.readRecord(k);
    indexFiles.append(record.alias()[0], k, record.alias());
  }
  users.close();

  console.ClearStatusRow();
  console.moveTo(kStatusRow, 25);
  console.print("Index Recreation Complete!");
  console.Pause(3);
}

}  // namespace amorada
