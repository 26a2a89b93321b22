// amcheck --restore: the nights AMBACKUP can go back to, and going back over one of them (and
// every later one) in one recorded change, or saying what that would put back (--dry-run).
#pragma once

#include <optional>
#include <ostream>
#include <string>

namespace amorada::integrity {

// Lists the nights (no `choice`), or puts the files back as they stood before the night `choice`
// names (its number, or a date for its first night). The text goes to `out`, a refusal's line to
// `err`; the exit status comes back (64: no such night; 65: it cannot be told what to put back,
// or what an interrupted run left stops it; 75: another program holds the run lock). A file that
// fails throws, as everywhere.
int runRestore(const std::optional<std::string>& choice, bool dryRun, std::ostream& out,
               std::ostream& err);

}  // namespace amorada::integrity
