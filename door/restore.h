// The restore: the door's files put back as they stood before a night (restore_plan decides
// which generation of each), as one recorded change of several files. Each generation is copied
// beside the file it replaces as its work file (AMAST.NEW, AMSG.NEW, AMSG.INX.NEW) and flushed;
// the files it replaces are kept in AMBACKUP as the restore's own generation, so a restore can be
// undone the same way; the change is recorded in AMAINT.PND with each work file's digest; the
// work files take their files' places; the index files are written again from AMAST.DAT when it
// was put back; the record goes. A run cut short after the record is finished by the next one.
#pragma once

#include <string_view>
#include <vector>

#include "door/restore_plan.h"

namespace amorada {

// The generations of AMAST.DAT, AMSG.DAT and AMSG.INX that AMBACKUP keeps, with the nights that
// kept them (none when there is no AMBACKUP). Reads only.
std::vector<GenerationKept> keptGenerations();

// Carries out `plan` (it must refuse nothing). The run lock must be held, and what an interrupted
// run left be finished first. The night's line in AMBACKUP/NIGHTS says "restore" (beginNight).
void restoreNight(const RestorePlan& plan);

// The recorded restore from its first step after the record: each work file still there, whole
// as recorded (the recovery's plan checks that), takes its file's place; then the index files
// are written again when AMAST.DAT was put back; then the record goes. `details` are the
// record's; `userFileLocked`: the caller holds the whole-file lock of AMAST.DAT already.
void finishRestore(std::string_view details, bool userFileLocked = false);

// The digest (contentDigest) of a work file of a restore as it stands: "" when it is missing,
// "too large" for one larger than the file it stands for can be.
std::string restoreWorkDigest(const char* name);

// The record's details: a line "WORK-FILE DIGEST" for each file put back.
struct RestoredWorkFile {
  std::string name;    // "AMSG.NEW"
  std::string digest;  // contentDigest of its bytes
};
std::vector<RestoredWorkFile> restoredWorkFiles(std::string_view details);

}  // namespace amorada
