// What a run cut short leaves, and what the next run makes of it; the run lock that keeps a
// second writer out, and lets go whenever the menu waits for the operator.
#include "door/pending_work.h"
#include "amaint/status_row.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "amaint/main_menu.h"
#include "amaint/start_up.h"
#include "amcheck/door_check.h"
#include "amcheck/repair.h"
#include "shared/door_names.h"
#include "shared/exit_status.h"
#include "shared/fault_injection.h"
#include "tests/test_support.h"

namespace amorada {
namespace {

namespace fs = std::filesystem;
using testing::continuationRecord;
using testing::directoryContents;
using testing::entryBytes;
using testing::headerRecord;
using testing::logLines;
using testing::makeUser;
using testing::recordBytes;
using testing::rowWith;
using testing::writeFile;

using Files = std::map<std::string, std::string>;

const std::string kAnn = recordBytes(makeUser({.alias = "ANN"}));
const std::string kBob = recordBytes(makeUser({.alias = "BOB"}));
const std::string kCarol = recordBytes(makeUser({.alias = "CAROL"}));
const std::string kMarkedAnn = recordBytes(makeUser({.alias = "ANN", .deletedFlag = 'Y'}));
// Stands for the stamps of the message files in a record written by the test.
const std::string kStamps = "<stamps>";
const std::string kOldStore =
    headerRecord("OLD", "01-01-1992") + headerRecord("KEPT", "06-01-1992");
const std::string kNewStore = headerRecord("KEPT", "06-01-1992") + continuationRecord('c');

// A door directory: the files given, on top of the configuration file.
void writeDirectory(const Files& files) {
  testing::emptyCurrentDirectory();
  for (const auto& [name, bytes] : files) {
    writeFile(name, bytes);
  }
}

class PendingWorkTest : public testing::InTemporaryDirectory {};

// Every state the next run may find, and what it does: the marker (none, torn, each change,
// a garbage or outdated record, too large, a folder), each work file (there, not, cut short),
// each target (there, not), the message files' stamps (as recorded, changed). The rows that stop
// the run leave every file as it was.
TEST_F(PendingWorkTest, TheNextRunFinishesOrDiscardsWhatAnInterruptedRunLeft) {
  const std::string finishedMessages = "Finished the message purge an interrupted run left";
  const std::string discarded = "Discarded the unfinished work of an interrupted run";
  const std::string messagesChanged =
      "Interrupted message purge discarded: the messages changed since";
  const Files door = {{"AMAST.DAT", kAnn + kBob},
                      {"AMSG.DAT", kOldStore},
                      {"AMSG.INX", "1,1,OLD\r\n2,2,KEPT\r\n"},
                      {"AMINDEX.Q", "stale index"}};
  const auto with = [&](Files changes) {
    Files files = door;
    for (auto& [name, bytes] : changes) {
      files[name] = std::move(bytes);
    }
    return files;
  };
  const auto without = [](Files files, const std::string& name) {
    files.erase(name);
    return files;
  };
  const Files indexesOfAnnAndBob = {{"AMINDEX.A", entryBytes(1, "ANN")},
                                    {"AMINDEX.B", entryBytes(2, "BOB")}};
  Files rebuilt = without(door, "AMINDEX.Q");
  rebuilt.insert(indexesOfAnnAndBob.begin(), indexesOfAnnAndBob.end());
  const Files purged = with({{"AMSG.DAT", kNewStore}, {"AMSG.INX", " 1 , 2 ,KEPT      \r\n"}});
  // A message purge's record as the purge writes it: the message files as it read them, and
  // its new store. kStamps stands for the files as they are now; kAfterRename for a purge whose
  // new store has taken AMSG.DAT's place already (AMSG.DAT then carries the new store's stamp).
  const std::string kAfterRename = "<after rename>";
  const std::string messagePurge = "message purge\r\n" + kStamps + "end\r\n";
  // A purge whose new store is whole, but one message file (or both) changed since it read
  // them: the door wrote to it after the interruption.
  const std::string kStoreChanged = "<AMSG.DAT changed>";
  const std::string kIndexChanged = "<AMSG.INX changed>";
  const std::string kBothChanged = "<both changed>";
  const auto purgeWith = [](const std::string& stamps) {
    return "message purge\r\n" + stamps + "end\r\n";
  };
  // A purge whose new store has taken AMSG.DAT's place, after which the door wrote: the record
  // holds AMSG.INX's size as the purge read it (the index `read`).
  const auto afterRenameReading = [&](const std::string& read) {
    return purgeWith("<after rename, AMSG.INX of " + std::to_string(read.size()) + " bytes>");
  };
  // The index the purge read, as AMAINT writes lines (the key's ten bytes): an old message of two
  // records, then the kept one (kNewStore, two records); and a message the door added after the
  // new store (record 3, "DOOR").
  const std::string readIndex = " 1 , 2 ,OLD       \r\n 3 , 4 ,KEPT      \r\n";
  const std::string doorRecord = headerRecord("DOOR", "06-02-1992");
  const std::string doorLine = " 3 , 3 ,DOOR      \r\n";
  const std::string marks = "**********";

  struct Case {
    const char* what;
    Files left;
    int status;        // 0, or what the run ends with
    std::string line;  // the status row's line (0), or what the report says (else); "" none
    Files after;
  };
  const std::vector<Case> cases = {
      {"nothing left", door, 0, "", door},
      {"work files without a record of pending work",
       with({{"AMSG.NEW", kNewStore}, {"AMAST.NEW", kBob}, {"AMSG.INX.NEW", "x"}}), 0, discarded,
       door},
      {"a record torn before it reached the disk, with its work file",
       with({{"AMAINT.PND", "mess"}, {"AMSG.NEW", kNewStore}}), 0, discarded, door},
      {"an empty record", with({{"AMAINT.PND", ""}}), 0, discarded, door},
      {"a record without its end line", with({{"AMAINT.PND", "index rebuild\r\n"}}), 0, discarded,
       door},
      {"a message purge recorded, the store not yet replaced",
       with({{"AMAINT.PND", messagePurge}, {"AMSG.NEW", kNewStore}}), 0, finishedMessages, purged},
      {"a message purge recorded, the store replaced and the index not",
       with({{"AMAINT.PND", "message purge\r\n" + kAfterRename + "end\r\n"},
             {"AMSG.DAT", kNewStore}}),
       0, finishedMessages, purged},
      // The door wrote after the new store's rename: its message is kept after the new store's
      // index, its marks where they name a message the purge kept.
      {"a message purge recorded, the store replaced, then the door added a message",
       with({{"AMAINT.PND", afterRenameReading(readIndex)},
             {"AMSG.DAT", kNewStore + doorRecord},
             {"AMSG.INX", readIndex + doorLine}}),
       0, finishedMessages,
       with({{"AMSG.DAT", kNewStore + doorRecord},
             {"AMSG.INX", " 1 , 2 ,KEPT      \r\n" + doorLine}})},
      {"a message purge recorded, the store replaced, then the door marked the kept message and "
       "its own",
       with({{"AMAINT.PND", afterRenameReading(readIndex)},
             {"AMSG.DAT", kNewStore + doorRecord},
             {"AMSG.INX",
              " 1 , 2 ,OLD       \r\n 3 , 4 ," + marks + "\r\n 3 , 3 ," + marks + "\r\n"}}),
       0, finishedMessages,
       with({{"AMSG.DAT", kNewStore + doorRecord},
             {"AMSG.INX", " 1 , 2 ," + marks + "\r\n 3 , 3 ," + marks + "\r\n"}})},
      // The line the door marked may be the old message's, of as many records as the kept one:
      // the mark does not move onto the kept message.
      {"a message purge recorded, the store replaced, then the door marked a purged message",
       with({{"AMAINT.PND", afterRenameReading(readIndex)},
             {"AMSG.DAT", kNewStore},
             {"AMSG.INX", " 1 , 2 ," + marks + "\r\n 3 , 4 ,KEPT      \r\n"}}),
       0, finishedMessages,
       with({{"AMSG.DAT", kNewStore}, {"AMSG.INX", " 1 , 2 ,KEPT      \r\n"}})},
      // Cut short after AMSG.INX's rename too: it is the new store's index, with the door's line.
      {"a message purge recorded, both files replaced, then the door added a message",
       with({{"AMAINT.PND", afterRenameReading(readIndex)},
             {"AMSG.DAT", kNewStore + doorRecord},
             {"AMSG.INX", " 1 , 2 ,KEPT      \r\n" + doorLine}}),
       0, finishedMessages,
       with({{"AMSG.DAT", kNewStore + doorRecord},
             {"AMSG.INX", " 1 , 2 ,KEPT      \r\n" + doorLine}})},
      // Lines that do not point at the records the door added cannot be told from the old ones.
      {"a message purge recorded, the store replaced, then lines that are not the added records'",
       with({{"AMAINT.PND", afterRenameReading(readIndex)},
             {"AMSG.DAT", kNewStore + doorRecord},
             {"AMSG.INX", readIndex + " 3 , 4 ,DOOR      \r\n"}}),
       65,
       "AMAINT.PND names an unfinished message purge whose new store begins AMSG.DAT, but the "
       "lines AMSG.INX gained since the purge read it are not the door's lines for the 1 record",
       {}},
      {"a message purge recorded, the store replaced, then records without their lines",
       with({{"AMAINT.PND", afterRenameReading(readIndex)},
             {"AMSG.DAT", kNewStore + doorRecord},
             {"AMSG.INX", readIndex}}),
       65,
       "AMAINT.PND names an unfinished message purge whose new store begins AMSG.DAT, but",
       {}},
      {"a message purge recorded, the index the purge read changed in length since",
       with({{"AMAINT.PND", afterRenameReading(readIndex)},
             {"AMSG.DAT", kNewStore + doorRecord},
             {"AMSG.INX", "1,2,OLD       \r\n3,4,KEPT      \r\n" + doorLine}}),
       65,
       "bytes, the index the purge read, no longer end with a whole line",
       {}},
      // No record was added: no message can be lost, and a line that points at none goes, as
      // when AMSG.INX is written from the store.
      {"a message purge recorded, the store replaced, then a line but no record added",
       with({{"AMAINT.PND", afterRenameReading(readIndex)},
             {"AMSG.DAT", kNewStore},
             {"AMSG.INX", readIndex + "5,5,NOWHERE\r\n"}}),
       0, finishedMessages,
       with({{"AMSG.DAT", kNewStore}, {"AMSG.INX", " 1 , 2 ,KEPT      \r\n"}})},
      {"a message purge recorded, AMSG.DAT not beginning with its new store, a message added",
       with({{"AMAINT.PND", afterRenameReading(readIndex)},
             {"AMSG.DAT", kOldStore + doorRecord},
             {"AMSG.INX", readIndex + doorLine}}),
       65,
       "AMAINT.PND names an unfinished message purge whose new store is gone",
       {}},
      {"a message purge recorded, and a stray work file beside it",
       with({{"AMAINT.PND", messagePurge}, {"AMSG.NEW", kNewStore}, {"AMAST.NEW", kBob}}), 0,
       finishedMessages, purged},
      // The door wrote a message after the interruption: the new store would lose it.
      {"a message purge recorded, the message files changed since",
       with({{"AMAINT.PND",
              "message purge\r\nAMSG.DAT 1 2 3 4.5\r\nAMSG.INX 1 2 3 4.5\r\nAMSG.NEW 1 2 3 "
              "4.5\r\nend\r\n"},
             {"AMSG.NEW", kNewStore}}),
       0, messagesChanged, door},
      {"a message purge recorded, its new store whole, AMSG.DAT changed since",
       with({{"AMAINT.PND", purgeWith(kStoreChanged)}, {"AMSG.NEW", kNewStore}}), 0,
       messagesChanged, door},
      {"a message purge recorded, its new store whole, AMSG.INX changed since",
       with({{"AMAINT.PND", purgeWith(kIndexChanged)}, {"AMSG.NEW", kNewStore}}), 0,
       messagesChanged, door},
      {"a message purge recorded, its new store whole, both message files changed since",
       with({{"AMAINT.PND", purgeWith(kBothChanged)}, {"AMSG.NEW", kNewStore}}), 0, messagesChanged,
       door},
      // AMSG.NEW is not the store that was flushed before the record: it is not put in place.
      {"a message purge recorded, its new store cut short since",
       with({{"AMAINT.PND", messagePurge}, {"AMSG.NEW", kNewStore + "<cut>"}}), 0, messagesChanged,
       door},
      // A run that discarded the purge was cut short after the record went: the new store is a
      // leftover like any other.
      {"a discarded message purge, its work file still there", with({{"AMSG.NEW", kNewStore}}), 0,
       discarded, door},
      // Neither the files it read nor its new store: the purge may not be taken for finished
      // (the index would be written from the old store, and what the door removed come back).
      {"a message purge recorded, its new store gone and AMSG.DAT not the one it made",
       with({{"AMAINT.PND",
              "message purge\r\nAMSG.DAT 1 2 3 4.5\r\nAMSG.INX 1 2 3 4.5\r\nAMSG.NEW 1 2 3 "
              "4.5\r\nend\r\n"}}),
       65,
       "AMAINT.PND names an unfinished message purge whose new store is gone",
       {}},
      {"a message purge recorded with a garbage stamp line, its new store gone",
       with({{"AMAINT.PND", "message purge\r\ngarbage\r\nend\r\n"}}),
       65,
       "AMAINT.PND names an unfinished message purge whose new store is gone",
       {}},
      {"a message purge recorded, AMSG.DAT missing beside its new store",
       without(with({{"AMAINT.PND", messagePurge}, {"AMSG.NEW", kNewStore}}), "AMSG.DAT"),
       65,
       "AMSG.NEW is here but AMSG.DAT is not",
       {}},
      // ANN was marked; CAROL registered after the interruption. The compaction is made again.
      {"a user purge recorded, AMAST.DAT not yet replaced",
       with({{"AMAINT.PND", "user purge\r\nend\r\n"},
             {"AMAST.DAT", kMarkedAnn + kBob + kCarol},
             {"AMAST.NEW", kBob.substr(0, 100)}}),
       0, "Finished the user purge an interrupted run left",
       [&] {
         Files files = without(door, "AMINDEX.Q");
         files["AMAST.DAT"] = kBob + kCarol;
         files["AMINDEX.B"] = entryBytes(1, "BOB");
         files["AMINDEX.C"] = entryBytes(2, "CAROL");
         return files;
       }()},
      {"a user purge recorded, AMAST.DAT missing beside its work file",
       without(with({{"AMAINT.PND", "user purge\r\nend\r\n"}, {"AMAST.NEW", kBob}}), "AMAST.DAT"),
       65,
       "AMAST.NEW is here but AMAST.DAT is not",
       {}},
      {"an index rebuild recorded, old files half erased",
       with({{"AMAINT.PND", "index rebuild\r\nend\r\n"}, {"AMINDEX.A", entryBytes(1, "ANN")}}), 0,
       "Finished the index rebuild an interrupted run left", rebuilt},
      {"an index rebuild recorded, AMAST.DAT missing",
       without(with({{"AMAINT.PND", "index rebuild\r\nend\r\n"}}), "AMAST.DAT"),
       65,
       "AMAINT.PND names an unfinished index rebuild, but AMAST.DAT is not here",
       {}},
      {"an index conversion recorded, a work file still there",
       with({{"AMAINT.PND", "index conversion\r\nAMINDEX.Q\r\nend\r\n"},
             {"AMINDEX.Q.NEW", "converted"}}),
       0, "Finished the index conversion an interrupted run left",
       with({{"AMINDEX.Q", "converted"}})},
      // Recorded as spelled on disk then; found whatever the spelling is now.
      {"an index conversion recorded under a spelling the files no longer have",
       with({{"AMAINT.PND", "index conversion\r\namindex.q\r\nend\r\n"},
             {"AMINDEX.Q.NEW", "converted"}}),
       0, "Finished the index conversion an interrupted run left",
       with({{"AMINDEX.Q", "converted"}})},
      // A record the folder's writers made: its lines would be renamed over.
      {"an index conversion of another door file",
       with(
           {{"AMAINT.PND", "index conversion\r\nAMAST.DAT\r\nend\r\n"}, {"AMAST.DAT.NEW", kCarol}}),
       65,
       "AMAINT.PND names an unfinished index conversion of \"AMAST.DAT\", which is not",
       {}},
      {"an index conversion of a path outside",
       with({{"AMAINT.PND", "index conversion\r\nAMINDEX.Q\r\n/etc/passwd\r\nend\r\n"},
             {"AMINDEX.Q.NEW", "converted"}}),
       65,
       "index conversion of \"/etc/passwd\", which is not",
       {}},
      {"an index conversion of a path up the tree",
       with({{"AMAINT.PND", "index conversion\r\n../AMINDEX.Q\r\nend\r\n"}}),
       65,
       "index conversion of \"../AMINDEX.Q\", which is not",
       {}},
      {"an index conversion of a folder",
       with({{"AMAINT.PND", "index conversion\r\nAMBACKUP\r\nend\r\n"}}),
       65,
       "index conversion of \"AMBACKUP\", which is not",
       {}},
      {"an index conversion of a name with a control byte",
       with({{"AMAINT.PND", "index conversion\r\nAMINDEX.\x1b\r\nend\r\n"}}),
       65,
       "index conversion of \"AMINDEX.\\x1B\", which is not",
       {}},
      {"a marker far larger than any record",
       with({{"AMAINT.PND", std::string(4096, 'x') + "end\r\n"}}),
       65,
       "AMAINT.PND is 4101 bytes, larger than any record",
       {}},
      // No record amaint writes is longer than 1024 bytes: a torn one of 1024 is still read
      // (and discarded with its work file); one byte more is none of ours.
      {"a torn marker of 1024 bytes, the longest read",
       with({{"AMAINT.PND", "message purge\r\n" + std::string(1024 - 15, 'x')},
             {"AMSG.NEW", kNewStore}}),
       0, discarded, door},
      {"a marker of 1025 bytes",
       with({{"AMAINT.PND", "message purge\r\n" + std::string(1025 - 20, 'x') + "end\r\n"}}),
       65,
       "AMAINT.PND is 1025 bytes, larger than any record",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeDirectory(c.left);
    // How the message files stand now, as the purge records them.
    if (c.left.contains("AMAINT.PND")) {
      std::string marker = c.left.at("AMAINT.PND");
      // The new store as it was flushed before the record: cut short since, it differs.
      if (const std::size_t at = marker.find(kStamps); at != std::string::npos) {
        marker.replace(at, kStamps.size(),
                       messagePurgeDetails({fileStamp("AMSG.DAT"), fileStamp("AMSG.INX")},
                                           contentDigest(kNewStore)));
      }
      // The new store's digest as flushed; the stamp of each changed file another one.
      const std::string store = fileStamp("AMSG.DAT");
      const std::string index = fileStamp("AMSG.INX");
      const std::string other = "1 2 3 4.5";
      for (const auto& [placeholder, stamps] :
           {std::pair{kStoreChanged, MessageStamps{other, index}},
            std::pair{kIndexChanged, MessageStamps{store, other}},
            std::pair{kBothChanged, MessageStamps{other, other}}}) {
        if (const std::size_t at = marker.find(placeholder); at != std::string::npos) {
          marker.replace(at, placeholder.size(),
                         messagePurgeDetails(stamps, contentDigest(kNewStore)));
        }
      }
      const std::string kReading = "<after rename, AMSG.INX of ";
      if (const std::size_t at = marker.find(kReading); at != std::string::npos) {
        const std::size_t end = marker.find(" bytes>", at);
        const std::string size = marker.substr(at + kReading.size(), end - at - kReading.size());
        marker.replace(
            at, end + 7 - at,
            messagePurgeDetails({"1 2 3 4.5", "1 2 " + size + " 4.5"}, contentDigest(kNewStore)));
      }
      if (const std::size_t at = marker.find(kAfterRename); at != std::string::npos) {
        marker.replace(
            at, kAfterRename.size(),
            messagePurgeDetails({"1 2 3 4.5", fileStamp("AMSG.INX")}, contentDigest(kNewStore)));
      }
      writeFile("AMAINT.PND", marker);
    }
    const Files before = directoryContents();
    std::ostringstream log;
    int status = 0;
    std::string report;
    {
      ScreenConsole screen(&log);
      RunState state;
      state.runMode = RunMode::Batch;
      try {
        beginWriting(screen, state);
        EXPECT_TRUE(state.runLock.has_value());
      } catch (const RunEnded& end) {
        status = end.status();
        report = end.what();
      }
      screen.finish();
    }
    EXPECT_EQ(status, c.status) << report;
    if (c.status == 0) {
      EXPECT_EQ(logLines(log), c.line.empty() ? std::vector<std::string>{}
                                              : std::vector<std::string>{rowWith({{15, c.line}})});
      EXPECT_EQ(directoryContents(), c.after);
    } else {
      EXPECT_NE(report.find(c.line), std::string::npos) << report;
      EXPECT_EQ(directoryContents(), before);  // nothing was touched
    }
  }
}

// A batch run that dies at a step of a recorded change (every file operation from there on
// fails, as when the machine stops: nothing is cleaned up), then the next night's run: that
// run's counts, which its log's last line gives, include what the finished change removed. The
// door: a message too old, one the door marked, one kept; a user too old and one of today.
TEST_F(PendingWorkTest, TheRunThatFinishesAnInterruptedChangeCountsWhatItRemoved) {
  struct Case {
    const char* diesAt;  // the operation and file the first run dies at
    const char* file;
    long messages;  // the second run's counts
    long marked;
    std::int64_t users;
  } const cases[] = {
      // The message purge recorded, its new store not yet in place: the next run finishes it
      // and purges the users itself.
      {"rename", "AMSG.NEW", 2, 1, 1},
      // The user purge recorded with its new file: the compaction is made again.
      {"rename", "AMAST.NEW", 0, 0, 1},
      // The new file in place, the index files not yet written: the record's count.
      {"delete", "AMINDEX.A", 0, 0, 1},
  };
  constexpr const char* kToday = "06-15-1992";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.diesAt) + " " + c.file);
    writeDirectory(
        {{"X.CFG", "1\r\n2\r\n3\r\n4\r\n5\r\n"},
         {"AMAST.DAT", recordBytes(makeUser({.alias = "ANN", .lastDateOn = "01-01-1991"})) +
                           recordBytes(makeUser({.alias = "BOB", .lastDateOn = kToday}))},
         {"AMINDEX.A", entryBytes(1, "ANN")},
         {"AMINDEX.B", entryBytes(2, "BOB")},
         {"AMSG.DAT", headerRecord("OLD", "01-01-1992") + headerRecord("GONE", kToday) +
                          headerRecord("KEPT", kToday)},
         {"AMSG.INX", "1,1,OLD\r\n2,2,**********\r\n3,3,KEPT\r\n"}});
    const auto night = [&](RunState& state) {
      state.today = [] { return std::string(kToday); };
      ScreenConsole screen;
      std::string report;
      return runMaintenance(screen, "/X.CFG /MDAYS:30 /CDAYS:30", state, realOperations(), report);
    };
    bool died = false;
    fault_injection::setObserver([&](const char* operation, const std::string& file) {
      if (!died && std::string_view(operation) == c.diesAt && file == c.file) {
        died = true;
        fault_injection::failOperationsFrom(1, EIO);
      }
    });
    {
      RunState first;  // its run lock goes with it
      EXPECT_NE(night(first), exit_status::kOk);
    }
    fault_injection::setObserver({});
    fault_injection::failOperationsFrom(0, 0);
    ASSERT_TRUE(died);
    ASSERT_TRUE(fs::exists("AMAINT.PND"));
    RunState second;
    EXPECT_EQ(night(second), exit_status::kOk);
    EXPECT_EQ(second.messagesRemoved, c.messages);
    EXPECT_EQ(second.markedMessagesRemoved, c.marked);
    EXPECT_EQ(second.usersRemoved, c.users);
    EXPECT_TRUE(second.indexRebuilt);
    // And the files are as one whole night leaves them.
    EXPECT_EQ(testing::readFile("AMSG.DAT"), headerRecord("KEPT", kToday));
    EXPECT_EQ(testing::readFile("AMAST.DAT"),
              recordBytes(makeUser({.alias = "BOB", .lastDateOn = kToday})));
  }
}

// A nightly purge killed after its new store took AMSG.DAT's place, before AMSG.INX's turn; then
// a day of the door: messages added (records after AMSG.DAT's, a line each after AMSG.INX's) and
// marks for removal, on lines of the purged index and on one of its own. Meanwhile amcheck calls
// it one notice, the interrupted run it is; the next run, amaint's or amcheck --repair's, keeps
// every message the purge kept and every one the door added, each where its line points, with
// the door's marks, which the next purge then honours.
TEST_F(PendingWorkTest, AMessagePurgeKilledAfterTheStoresRenameKeepsWhatTheDoorWroteSince) {
  constexpr const char* kToday = "06-15-1992";
  // A line as AMAINT and the door write it; a message of `records` records.
  const auto line = [](int first, int last, const std::string& key) {
    std::string text = key;
    text.resize(10, ' ');
    return " " + std::to_string(first) + " , " + std::to_string(last) + " ," + text + "\r\n";
  };
  const auto message = [](const std::string& key, const char* date, int records) {
    std::string bytes = headerRecord(key, date);
    for (int k = 1; k < records; ++k) {
      bytes += continuationRecord(static_cast<char>('a' + k));
    }
    return bytes;
  };
  const std::string keepA = message("KEEPA", "06-01-1992", 2);
  const std::string keepB = message("KEEPB", kToday, 1);
  const std::string keepC = message("KEEPC", kToday, 2);
  const std::string door1 = message("DOOR1", kToday, 1);
  const std::string door2 = message("DOOR2", kToday, 2);
  const std::string stars(10, '*');
  // The purge removes OLD1 and OLD2 (too old) and GONE (marked); it keeps KEEPA, KEEPB, KEEPC.
  const std::string readIndex = line(1, 1, "OLD1") + line(2, 3, "KEEPA") + line(4, 4, stars) +
                                line(5, 5, "KEEPB") + line(6, 7, "OLD2") + line(8, 9, "KEEPC");
  const Files door = {
      {"X.CFG", "1\r\n2\r\n3\r\n4\r\n5\r\n"},
      {"AMAST.DAT", recordBytes(makeUser({.alias = "ANN", .lastDateOn = kToday}))},
      {"AMINDEX.A", entryBytes(1, "ANN")},
      {"AMSG.DAT", message("OLD1", "01-01-1992", 1) + keepA + message("GONE", kToday, 1) + keepB +
                       message("OLD2", "01-01-1992", 2) + keepC},
      {"AMSG.INX", readIndex}};
  // After the door's day: KEEPB's line and OLD2's marked on the purged index (of as many
  // records as KEEPC's, which stays unmarked), DOOR1 and DOOR2 added, DOOR2 marked.
  const std::string newStore = keepA + keepB + keepC;
  const std::string doorIndex = line(1, 1, "OLD1") + line(2, 3, "KEEPA") + line(4, 4, stars) +
                                line(5, 5, stars) + line(6, 7, stars) + line(8, 9, "KEEPC") +
                                line(6, 6, "DOOR1") + line(7, 8, stars);
  const auto night = [&](RunState& state) {
    state.today = [] { return std::string(kToday); };
    ScreenConsole screen;
    std::string report;
    return runMaintenance(screen, "/X.CFG /MDAYS:30 /CDAYS:30", state, realOperations(), report);
  };
  const integrity::CheckOptions check{.today = [] { return std::string(kToday); },
                                      .messageDayLimitText = std::nullopt,
                                      .userDayLimitText = std::nullopt,
                                      .holdsRunLock = false,
                                      .rootHandsOver = false};
  for (const bool byRepair : {false, true}) {
    SCOPED_TRACE(byRepair ? "amcheck --repair" : "amaint");
    writeDirectory(door);
    bool died = false;
    // The store's rename goes through; every operation after it fails, as when the run dies.
    fault_injection::setObserver([&](const char* operation, const std::string& file) {
      if (!died && std::string_view(operation) == "rename" && file == "AMSG.NEW") {
        died = true;
        fault_injection::failOperationsFrom(1, EIO);
      }
    });
    {
      RunState killed;
      EXPECT_NE(night(killed), exit_status::kOk);
    }
    fault_injection::setObserver({});
    fault_injection::failOperationsFrom(0, 0);
    ASSERT_TRUE(died);
    ASSERT_EQ(testing::readFile("AMSG.DAT"), newStore);
    ASSERT_EQ(testing::readFile("AMSG.INX"), readIndex);

    // The door's day, as it writes: records and lines appended, marks written over the key.
    writeFile("AMSG.DAT", newStore + door1 + door2);
    writeFile("AMSG.INX", doorIndex);

    const integrity::Report report = integrity::checkDoorDirectory(check);
    std::string findings;
    for (const integrity::Finding& finding : report.findings) {
      findings += "\n" + finding.file + ": " + finding.problem;
    }
    ASSERT_EQ(report.findings.size(), 1U) << findings;
    EXPECT_EQ(report.findings[0].code, integrity::FindingCode::kPendingWork) << findings;
    EXPECT_NE(findings.find("the next amaint run finishes it"), std::string::npos) << findings;

    const std::string doorLines = line(6, 6, "DOOR1") + line(7, 8, stars);
    if (byRepair) {
      const integrity::RepairOutcome repaired = integrity::repairDoorDirectory(check, false);
      EXPECT_EQ(repaired.status, 0) << repaired.failure;
      EXPECT_EQ(testing::readFile("AMSG.DAT"), newStore + door1 + door2);
      EXPECT_EQ(testing::readFile("AMSG.INX"),
                line(1, 2, "KEEPA") + line(3, 3, stars) + line(4, 5, "KEEPC") + doorLines);
      EXPECT_TRUE(integrity::checkDoorDirectory(check).findings.empty());
    } else {
      RunState next;
      EXPECT_EQ(night(next), exit_status::kOk);
      // The interrupted purge's count, then this night's: KEEPB and DOOR2, which the door marked.
      EXPECT_EQ(next.messagesRemoved, 3 + 2);
      EXPECT_EQ(testing::readFile("AMSG.DAT"), keepA + keepC + door1);
      EXPECT_EQ(testing::readFile("AMSG.INX"),
                line(1, 2, "KEEPA") + line(3, 4, "KEEPC") + line(5, 5, "DOOR1"));
    }
    EXPECT_FALSE(fs::exists("AMAINT.PND"));
  }
}

// Not a leftover of ours: the old door program deleted AMAST.DAT before renaming AMAST.NEW.
// The only copy of the users must not be thrown away.
TEST_F(PendingWorkTest, AWorkFileWithoutItsTargetIsLeftForTheOperator) {
  writeDirectory({{"AMAST.NEW", kAnn}, {"AMSG.DAT", kOldStore}, {"AMSG.NEW", kNewStore}});
  ScreenConsole screen;
  RunState state;
  try {
    beginWriting(screen, state);
    FAIL() << "the work file was taken for a leftover";
  } catch (const RunEnded& end) {
    EXPECT_EQ(end.status(), exit_status::kDataError);
    EXPECT_NE(std::string(end.what()).find("AMAST.NEW is here but AMAST.DAT is not"),
              std::string::npos)
        << end.what();
  }
  EXPECT_EQ(directoryContents(),
            (Files{{"AMAST.NEW", kAnn}, {"AMSG.DAT", kOldStore}, {"AMSG.NEW", kNewStore}}));
}

// A lock on the directory taken the way another amaint, amixcvrt or amconv takes it.
class OtherWriter {
 public:
  OtherWriter() : fd_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
  }
  ~OtherWriter() { ::close(fd_); }
  OtherWriter(const OtherWriter&) = delete;
  OtherWriter& operator=(const OtherWriter&) = delete;

 private:
  int fd_;
};

// True while some process holds the directory's run lock.
bool runLockHeld() {
  try {
    RunLock::take();
    return false;
  } catch (const FileError& failure) {
    EXPECT_TRUE(failure.isLockConflict()) << failure.what();
    return true;
  }
}

TEST_F(PendingWorkTest, ASecondWriterEndsAtOnceHavingWrittenNothing) {
  const Files door = {{"X.CFG", "1\r\n2\r\n3\r\n4\r\n5\r\n"},
                      {"AMAST.DAT", kAnn},
                      {"AMAST.NEW", "left by a run cut short"},
                      {"AMSG.DAT", kOldStore},
                      {"AMSG.INX", "1,1,OLD\r\n2,2,KEPT\r\n"}};
  for (const char* tail : {"/X.CFG /MDAYS:30 /CDAYS:90", "/X.CFG"}) {
    SCOPED_TRACE(tail);
    writeDirectory(door);
    const OtherWriter other;
    ScreenConsole screen;
    screen.pushKeys("45");
    RunState state;
    state.runLockWait = std::chrono::milliseconds(10);  // the other writer holds it throughout
    std::string report;
    EXPECT_EQ(runMaintenance(screen, tail, state, realOperations(), report),
              exit_status::kLockHeld);
    EXPECT_EQ(report,
              "amaint: another program is working on the door's files here; try again "
              "later");
    EXPECT_EQ(directoryContents(), door);
  }
}

// Another program holds the run lock for a moment (amcheck's look, a run that is just ending):
// the run waits for it, says so on its status row, and goes on. The other program lets the lock
// go once the run says it waits.
TEST_F(PendingWorkTest, ARunLockHeldForAMomentIsWaitedFor) {
  writeDirectory({{"X.CFG", "1\r\n2\r\n3\r\n4\r\n5\r\n"},
                  {"AMAST.DAT", kAnn},
                  {"AMSG.DAT", kOldStore},
                  {"AMSG.INX", "1,1,OLD\r\n2,2,KEPT\r\n"}});
  constexpr std::string_view kWaiting =
      "Another program is working on the files: waiting for it...";
  struct ReleasingScreen : testing::PrintRecordingScreen {
    void print(std::string_view text) override {
      PrintRecordingScreen::print(text);
      if (text == kWaiting) {
        other.reset();
      }
    }
    std::unique_ptr<OtherWriter> other = std::make_unique<OtherWriter>();
  } screen;
  RunState state;
  std::string report;
  const int status =
      runMaintenance(screen, "/X.CFG /MDAYS:30 /CDAYS:90", state, realOperations(), report);
  EXPECT_EQ(status, exit_status::kOk) << report;
  EXPECT_EQ(screen.other, nullptr) << "the run never said it waited";
  const std::vector<std::string> said = screen.printedAt(kStatusRow, 15);
  EXPECT_NE(std::find(said.begin(), said.end(), kWaiting), said.end());
}

// A screen that notes, at every wait for the operator, whether the run lock is held.
class WatchingScreen : public ScreenConsole {
 public:
  using ScreenConsole::ScreenConsole;
  std::string waitKey() override {
    heldWhileWaiting.push_back(runLockHeld());
    return ScreenConsole::waitKey();
  }
  std::string LinePrompt(std::string_view prompt) override {
    heldWhileWaiting.push_back(runLockHeld());
    return ScreenConsole::LinePrompt(prompt);
  }
  void Pause(int seconds) override {
    heldWhileWaiting.push_back(runLockHeld());
    ScreenConsole::Pause(seconds);
  }
  std::vector<bool> heldWhileWaiting;
};

TEST_F(PendingWorkTest, TheMenuNeverWaitsWithTheRunLockHeldAndABatchRunHoldsItThroughout) {
  const Files door = {{"X.CFG", "1\r\n2\r\n3\r\n4\r\n5\r\n"},
                      {"AMAST.DAT", kAnn + recordBytes(makeUser({.lastDateOn = "01-01-1980"}))},
                      {"AMSG.DAT", kOldStore},
                      {"AMSG.INX", "1,1,OLD\r\n2,2,KEPT\r\n"},
                      {"AMSG.NEW", "left by a run cut short"}};
  writeDirectory(door);
  {
    // Each writing choice of the menu once, the review's deletion included, then 5.
    WatchingScreen screen;
    screen.pushKeys("1D234");
    for (const char* line : {"ANN", "30", "Y", "30", "Y"}) {
      screen.pushLine(line);
    }
    screen.pushKeys("5");
    RunState state;
    std::string report;
    EXPECT_EQ(runMaintenance(screen, "/X.CFG", state, realOperations(), report), 0) << report;
    // D marks ANN; the purge marks both users, ANN again, as too old.
    EXPECT_EQ(state.deletedThisRun, 3);
    EXPECT_GE(screen.heldWhileWaiting.size(), 10u);
    EXPECT_EQ(std::count(screen.heldWhileWaiting.begin(), screen.heldWhileWaiting.end(), true), 0);
  }

  writeDirectory(door);
  WatchingScreen screen;
  RunState state;
  std::string report;
  EXPECT_EQ(runMaintenance(screen, "/X.CFG /MDAYS:30 /CDAYS:90", state, realOperations(), report),
            0)
      << report;
  EXPECT_EQ(screen.heldWhileWaiting, std::vector<bool>(screen.heldWhileWaiting.size(), true));
  EXPECT_FALSE(screen.heldWhileWaiting.empty());
}

TEST_F(PendingWorkTest, TheMenuShowsWhatTheRunFinishedUnderItsChoices) {
  writeDirectory({{"X.CFG", "1\r\n2\r\n3\r\n4\r\n5\r\n"},
                  {"AMAST.DAT", kAnn},
                  {"AMAINT.PND", "index rebuild\r\nend\r\n"}});
  ScreenConsole screen;
  screen.pushKeys("5");
  RunState state;
  std::string report;
  EXPECT_EQ(runMaintenance(screen, "/X.CFG", state, realOperations(), report), 0) << report;
  EXPECT_EQ(screen.rowText(kStatusRow),
            rowWith({{15, "Finished the index rebuild an interrupted run left"}}));
  EXPECT_EQ(screen.cursorRow(), 16);
  EXPECT_EQ(screen.cursorColumn(), 41);
  EXPECT_FALSE(fs::exists("AMAINT.PND"));
  EXPECT_EQ(testing::readFile("AMINDEX.A"), entryBytes(1, "ANN"));
}

}  // namespace
}  // namespace amorada

namespace amorada {
namespace {

// A message purge (or a repair of the message files) prepares its new index beside AMSG.INX and
// records its digest: the next run puts that index in place, or keeps it when it is in place
// already, so the index it made (the door's removal marks a repair keeps) is never lost to a
// rebuild; a prepared index cut short is no index of the change, and the index is built again.
TEST_F(PendingWorkTest, TheNextRunKeepsTheIndexARecordedMessagePurgePrepared) {
  const std::string made = " 1 , 2 ,**********\r\n";
  const std::string rebuilt = formatMessageIndex({{1, 2, "KEPT      "}});
  const std::string oldIndex = " 1 , 1 ,OLD\r\n 2 , 2 ,KEPT\r\n";
  struct Case {
    const char* what;
    Files left;
    bool beforeRename;  // the stamps are those of the old files
    std::string index;  // AMSG.INX afterwards
    // The index prepared was `rebuilt`, the door's mark on its message came after its rename.
    bool markedSince = false;
  } const cases[] = {
      {"both work files there",
       {{"AMSG.DAT", kOldStore},
        {"AMSG.INX", oldIndex},
        {"AMSG.NEW", kNewStore},
        {"AMSG.INX.NEW", made}},
       true,
       made},
      {"the index in place, its work file gone",
       {{"AMSG.DAT", kNewStore}, {"AMSG.INX", made}},
       false,
       made},
      {"the prepared index cut short",
       {{"AMSG.DAT", kOldStore},
        {"AMSG.INX", oldIndex},
        {"AMSG.NEW", kNewStore},
        {"AMSG.INX.NEW", made.substr(0, 5)}},
       true,
       rebuilt},
      {"the index in place, then the door marked its message",
       {{"AMSG.DAT", kNewStore}, {"AMSG.INX", made}},
       false,
       made,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeDirectory(c.left);
    const MessageStamps stamps = c.beforeRename
                                     ? MessageStamps{fileStamp("AMSG.DAT"), fileStamp("AMSG.INX")}
                                     : MessageStamps{"1 2 3 4.5", "1 2 3 4.5"};
    writeFile("AMAINT.PND", "message purge\r\n" +
                                messagePurgeDetails(stamps, contentDigest(kNewStore),
                                                    contentDigest(c.markedSince ? rebuilt : made)) +
                                "end\r\n");
    ScreenConsole screen;
    RunState state;
    state.runMode = RunMode::Batch;
    beginWriting(screen, state);
    screen.finish();
    EXPECT_EQ(testing::readFile("AMSG.DAT"), kNewStore);
    EXPECT_EQ(testing::readFile("AMSG.INX"), c.index);
    EXPECT_FALSE(std::filesystem::exists("AMAINT.PND"));
    EXPECT_FALSE(std::filesystem::exists("AMSG.INX.NEW"));
  }
}

}  // namespace
}  // namespace amorada
