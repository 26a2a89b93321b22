// What amcheck's repair takes out of a door file, kept in AMBACKUP beside the backups and never
// dropped by their rotation.
#pragma once

#include <string>
#include <string_view>

namespace amorada {

// Keeps what a repair takes out of the door file `name` (damaged records, a piece cut short) in
// AMBACKUP as NAME.TAKEN-OUT-YYYYMMDD-HHMMSS, `moment` being the time part; a name taken already
// gets -2, -3, ... after it. Written whole, flushed, its folder flushed, before the file loses
// anything, and whatever the number of backups kept: nothing taken out is ever dropped. Returns
// the name under AMBACKUP ("AMBACKUP/AMSG.DAT.TAKEN-OUT-20261213-105800"). Bytes that a piece
// taken out of `name` earlier holds already (a repair that stopped before the file lost them, run
// again) are not kept twice: that piece's name is returned.
std::string keepTakenOut(const std::string& name, std::string_view bytes, std::string_view moment);

// The name keepTakenOut gives what it takes out of `name` at `moment` when no file has it yet
// ("AMBACKUP/AMSG.DAT.TAKEN-OUT-20261213-105800"), for a dry run to tell.
std::string takenOutName(const std::string& name, std::string_view moment);

}  // namespace amorada
