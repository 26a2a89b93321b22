// What amcheck's repair takes out of a door file, kept in AMBACKUP beside the backups and never
// dropped by their rotation.
#pragma once

#include <string>
#include <string_view>

namespace amorada {

// Keeps what a repair takes out of the door file `name` (damaged records, a piece cut short) in
// AMBACKUP as NAME.TAKEN-OUT-YYYYMMDD-HHMMSS, `moment` being the time part; a name taken already
// gets -2, -3, ... after it. Written whole under a work name (takenOutWorkName) and flushed,
// renamed to its own name and its folder flushed, before the file loses
// anything, and whatever the number of backups kept: nothing taken out is ever dropped. Returns
// the name under AMBACKUP ("AMBACKUP/AMSG.DAT.TAKEN-OUT-20261213-105800"). Bytes that a piece
// taken out of `name` earlier holds already (a repair that stopped before the file lost them, run
// again) are not kept twice: that piece's name is returned.
std::string keepTakenOut(const std::string& name, std::string_view bytes, std::string_view moment);

// The name keepTakenOut gives what it takes out of `name` at `moment` when no file has it yet
// ("AMBACKUP/AMSG.DAT.TAKEN-OUT-20261213-105800"), for a dry run to tell.
std::string takenOutName(const std::string& name, std::string_view moment);

// The work name in AMBACKUP of what keepTakenOut is writing for `name`: "AMSG.DAT.TAKEN-OUT.NEW".
// One left by a repair cut short goes before the next one is written, and at every run's start.
std::string takenOutWorkName(const std::string& name);

}  // namespace amorada
