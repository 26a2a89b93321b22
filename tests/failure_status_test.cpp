// How each program ends after a failure: the status from the table of the manual pages (EXIT
// STATUS) and the one line it writes on standard error.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <string>

#include "shared/console.h"
#include "shared/failure_status.h"
#include "shared/file_error.h"
#include "shared/format_error.h"

namespace amorada {
namespace {

struct Ending {
  const char* what;
  const char* program;
  const char* activity;
  std::function<void()> fail;
  int status;
  std::string line;
};

TEST(FailureEnd, EachFailureGivesTheStatusOfTheTableAndOneLineNamingTheProgram) {
  const Ending endings[] = {
      {"a run that ends with its own report", "amaint", "user purge",
       [] { throw RunEnded(65, "amaint: message purge: the new message store is damaged"); }, 65,
       "amaint: message purge: the new message store is damaged"},
      {"another program holds the run lock", "amixcvrt", "reading AMAST.INX",
       [] { throw TryAgainLater("another program is working on the files; try again later"); }, 75,
       "amixcvrt: another program is working on the files; try again later"},
      {"a root run refused", "amconv", "start-up",
       [] { throw NotPermitted("the folder is root's and others may write in it"); }, 77,
       "amconv: the folder is root's and others may write in it"},
      {"a record lock the door holds", "amaint", "user purge",
       [] { throw FileError(FileErrorKind::kLockConflict, "lock", "AMAST.DAT", EAGAIN); }, 75,
       "amaint: user purge: AMAST.DAT is locked by another process; try again later"},
      {"a file replaced while open", "amconv", "converting AMAST.DAT",
       [] { throw FileError(FileErrorKind::kReplaced, "lock", "AMAST.DAT", 0); }, 75,
       "amconv: converting AMAST.DAT: AMAST.DAT was replaced by another program while it was "
       "open; try again later"},
      {"a disk that is full", "amixcvrt", "writing the index files",
       [] { throw FileError("write", "AMINDEX.A.NEW", ENOSPC); }, 74,
       "amixcvrt: writing the index files: write AMINDEX.A.NEW: No space left on device"},
      {"a file the door does not write", "amcheck", "",
       [] { throw FormatError("AMSG.INX", "longer than any the door writes"); }, 65,
       "amcheck: AMSG.INX: longer than any the door writes"},
      {"the keyboard gone", "amaint", "user review", [] { throw InputEnded(); }, 66,
       "amaint: user review: standard input ended while waiting for a key"},
      {"anything else", "amaint", "index rebuild", [] { throw std::logic_error("a fault"); }, 70,
       "amaint: index rebuild: a fault"},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.what);
    try {
      ending.fail();
      ADD_FAILURE() << "nothing was thrown";
    } catch (const std::exception& failure) {
      const FailureEnd end = failureEnd(ending.program, ending.activity, failure);
      EXPECT_EQ(end.status, ending.status);
      EXPECT_EQ(end.status, exitStatusFor(failure));
      EXPECT_EQ(end.line, ending.line);
    }
  }
}

}  // namespace
}  // namespace amorada
