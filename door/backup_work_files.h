// The work files a backup cut short leaves in AMBACKUP (NAME.NEW, before it takes its name),
// as the next run looks for them. Reads only: removeBackupWorkFiles removes them.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "door/backup_nights.h"
#include "door/message_store.h"
#include "door/user_master_file.h"

namespace amorada {

// The files whose copies in AMBACKUP are written as NAME.NEW first.
inline constexpr std::array<const char*, 6> kFilesBackedUpThroughWork = {
    UserMasterFile::kName, kMessageStoreName,     kMessageIndexName,
    kBackupNightsName,     "AMAST.DAT.TAKEN-OUT", "AMSG.DAT.TAKEN-OUT"};

// Of kFilesBackedUpThroughWork, those whose work file stands in AMBACKUP, in that order. Nothing
// when there is no AMBACKUP folder (or none we write into). A name that cannot be looked at for
// another reason counts as there: its removal says what is wrong.
std::vector<std::string> backupWorkFilesThere();

}  // namespace amorada
