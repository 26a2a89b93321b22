// The door directory as a whole: which of its names are the door's files, the check that each
// of them is a plain file before anything is written, and the start of a conversion program.
#pragma once

#include <string_view>

#include <stdexcept>
#include "shared/failure_status.h"
#include "shared/run_lock.h"

namespace amorada {

// amaint's record of a change of several files that a run cut short; amaint finishes it.
inline constexpr const char* kPendingWorkName = "AMAINT.PND";

// True for the names of the door's data, index, log and bookkeeping files, in any case: AMAST.DAT,
// AMSG.DAT, AMSG.INX, AMAST.INX, AMAINT.ERR, AMAINT.PND and the index files the door reads
// (AMINDEX, AMINDEX.A to AMINDEX.Z).
// Work files are not among them: they are made anew, whatever stands under their names.
bool isDoorFileName(std::string_view name);

// Refuses (FileError naming the file and what it is) the first of the door's files in the
// current directory that is not a regular file: a symbolic link, a FIFO, a directory, a device;
// and an AMBACKUP that is not a folder; then a door name that several files answer to without
// one spelled exactly (AMAST.DAT), as amast.dat and Amast.Dat; then a door file that is not the
// door's alone (requireDoorsAlone: other names than its backups, or another user's file in a run
// as root). Called before a program writes anything. With the exact spelling among others the exact
// one is the door's file and the others are left alone (amcheck reports them).
void refuseIrregularDoorFiles();

// The run lock for amixcvrt and amconv, which leave amaint's unfinished work to amaint; the
// door's files are checked too (refuseIrregularDoorFiles). Another program holding the lock, or
// a change amaint has to finish first, is TryAgainLater: what() is the line to show after the
// program's name; the program ends with status 75, having written nothing.
RunLock takeRunLockForConversion();

// The run lock for amixcvrt, whose own change goes through the same recovery as amaint's: the
// lock (TryAgainLater when another program holds it) and the check of the door's files; what an
// interrupted run left is the caller's to finish (recoverInterruptedWork).
RunLock takeRunLock();

}  // namespace amorada
