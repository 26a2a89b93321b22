/*
 * Runs purgeMessages on AMSG.DAT and AMSG.INX files written into a temporary directory, with today
 * fixed so that message ages are exact. Each test sets a day limit, either as batch text or as
 * operator answers, and checks what the status row shows, the pauses, the rewritten store and
 * index, and that no work file stays behind. Further tests check damage and errors: a malformed
 * index, a damaged new store logged to AMAINT.ERR, and a store that grows during the purge. Each
 * of these must end the run with its exit status and leave the old files as they were.
 */
#include "door/message_purge.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "amaint/message_purge_screen.h"
#include "shared/exit_status.h"
#include "shared/format_error.h"
#include "tests/test_support.h"

namespace amorada {
namespace {

using testing::continuationRecord;
using testing::headerRecord;
using testing::PrintRecordingScreen;
using testing::readFile;
using testing::rowWith;
using testing::writeFile;

constexpr const char* kToday = "01-28-1992";
// Ten asterisks as a key mark a message for removal; nine do not.
const std::string kMark(10, '*');

// The date `days` days before today.
std::string daysAgo(int days) {
  using namespace std::chrono;
  // Counting back from sys_days handles month and year borders. A negative count gives a day after
  // today, which the -1 limit case needs.
  const year_month_day date{sys_days{1992y / January / 28} - std::chrono::days{days}};
  char text[32];
  // Month, day and four-digit year, dash-separated, in the layout of kToday.
  std::snprintf(text, sizeof text, "%02u-%02u-%04d", static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(date.year()));
  return text;
}

class MessagePurge : public testing::InTemporaryDirectory {
 protected:
  void SetUp() override {
    InTemporaryDirectory::SetUp();
    // Every purge in these tests measures age against this fixed day and not the clock.
    state.today = [] { return std::string(kToday); };
  }
  // Batch mode takes the limit from the text as given, so no question is asked.
  void batch(const std::string& limit) {
    state.runMode = RunMode::Batch;
    state.messageDayLimitText = limit;
    purgeMessages(screen, state);
  }
  // Records 1-3: an old message; 4: a message marked for removal; 5-6: a recent message.
  void writeThreeMessages() {
    // These helpers return whole records, so old1 is record 1 and recent5 is record 5 of the store
    // written below.
    old1 = headerRecord("K1", daysAgo(40), '1');
    marked4 = headerRecord(kMark, daysAgo(1), '4');
    recent5 = headerRecord("K5", daysAgo(10), '5');
    writeFile("AMSG.DAT", old1 + continuationRecord('2') + continuationRecord('3') + marked4 +
                              recent5 + continuationRecord('6'));
    // Each line gives a message's first and last record number and its key, in the blank-padded
    // layout that the purge itself writes.
    writeFile("AMSG.INX", " 1 , 3 ,K1        \r\n 4 , 4 ,**********\r\n 5 , 6 ,K5        \r\n");
  }

  PrintRecordingScreen screen;
  RunState state;
  std::string old1, marked4, recent5;
};

TEST_F(MessagePurge, DropsOldAndMarkedMessagesAndRebuildsTheIndex) {
  writeThreeMessages();
  batch("30");
  // Column 52 holds the Msgs counter, printed once per index entry and counting down from 2.
  // Column 66 holds the Purged counter: two messages go, but it is printed once, as 1.
  EXPECT_EQ(screen.printedAt(kStatusRow, 52), (std::vector<std::string>{" 2 ", " 1 ", " 0 "}));
  EXPECT_EQ(screen.printedAt(kStatusRow, 66), std::vector<std::string>{" 1 "});
  EXPECT_EQ(screen.rowText(kStatusRow),
            rowWith({{15, "Message Purge in Progress...... Msgs: 0    Purged:  1"}}));
  EXPECT_EQ(screen.pauses(), std::vector<int>{3});
  EXPECT_EQ(readFile("AMSG.DAT"), recent5 + continuationRecord('6'));
  // The one kept message is renumbered from records 5-6 to 1-2, and its key is padded to ten
  // characters.
  EXPECT_EQ(readFile("AMSG.INX"), " 1 , 2 ,K5        \r\n");
  EXPECT_TRUE(state.messageKeptThisRun);
  EXPECT_FALSE(std::filesystem::exists("AMSG.NEW"));
  EXPECT_FALSE(std::filesystem::exists("AMSG.INX.NEW"));
  EXPECT_FALSE(std::filesystem::exists("AMAINT.ERR"));
}

// The door has no lock on its message files: a message it writes while the purge works would be
// lost with the old store. The purge looks again just before it is recorded, and gives up.
TEST_F(MessagePurge, AMessageTheDoorWritesMeanwhileEndsThePurgeWithNothingChanged) {
  writeThreeMessages();
  const std::string index = readFile("AMSG.INX");
  const std::string written = headerRecord("NEW", daysAgo(0), 'n');
  // Appends a message to the store on the first cursor move, that is, after purgeMessages has
  // started drawing and before it replaces the files.
  class DoorWritesMeanwhile : public ScreenConsole {
   public:
    explicit DoorWritesMeanwhile(std::string message) : message_(std::move(message)) {}
    void moveTo(int row, int column) override {
      if (!wrote_) {
        wrote_ = true;
        std::ofstream("AMSG.DAT", std::ios::binary | std::ios::app) << message_;
      }
      ScreenConsole::moveTo(row, column);
    }

   private:
    std::string message_;
    bool wrote_ = false;
  } door(written);
  const std::string store = readFile("AMSG.DAT");
  state.runMode = RunMode::Batch;
  state.messageDayLimitText = "30";
  try {
    purgeMessages(door, state);
    FAIL() << "the purge went on";
  } catch (const RunEnded& end) {
    // A changed store ends the run with the lock-held status, and the text names the cause.
    EXPECT_EQ(end.status(), exit_status::kLockHeld);
    EXPECT_NE(std::string(end.what()).find("changed while the purge worked"), std::string::npos)
        << end.what();
  }
  EXPECT_EQ(door.rowText(kStatusRow),
            rowWith({{15, "Message purge given up: the messages changed meanwhile"}}));
  // The appended message survives, because the old store is never replaced.
  EXPECT_EQ(readFile("AMSG.DAT"), store + written);
  EXPECT_EQ(readFile("AMSG.INX"), index);
  EXPECT_FALSE(std::filesystem::exists("AMSG.NEW"));
  EXPECT_FALSE(std::filesystem::exists("AMAINT.PND"));
  EXPECT_EQ(state.messagesRemoved, 0);
}

TEST_F(MessagePurge, KeptMessagesFollowTheOrderOfTheIndex) {
  writeThreeMessages();
  // The index lists K5 before K1, so the new store copies K5's records first and renumbers both
  // entries in that order.
  writeFile("AMSG.INX", "5,6,K5\r\n1,3,K1\r\n");
  batch("100");
  // With a limit of 100 the 40-day message is kept too; only the marked record 4 goes.
  EXPECT_EQ(readFile("AMSG.DAT"), recent5 + continuationRecord('6') + old1 +
                                      continuationRecord('2') + continuationRecord('3'));
  EXPECT_EQ(readFile("AMSG.INX"), " 1 , 2 ,K5        \r\n 3 , 5 ,K1        \r\n");
}

TEST_F(MessagePurge, TheDayLimitIsAWholeNumberOfAnySize) {
  struct Case {
    const char* limit;
    std::string date;
    bool kept;
  } const cases[] = {
      {"30", daysAgo(30), true},
      {"30", daysAgo(31), false},
      {"30.6", daysAgo(31), true},
      {"30.6", daysAgo(32), false},
      {"abc", daysAgo(0), true},
      {"abc", daysAgo(1), false},
      {"", daysAgo(1), false},
      {"-1", daysAgo(0), false},
      {"-1", daysAgo(-1), true},
      {"40000", daysAgo(40000), true},
      {"40000", daysAgo(40001), false},
      // A blank or garbled date reads as the year 0: some 727,000 days old.
      {"40000", "          ", false},
      {"40000", "garbled!!!", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.limit) + " / " + c.date);
    const std::string message = headerRecord("K", c.date);
    writeFile("AMSG.DAT", message);
    writeFile("AMSG.INX", "1,1,K\r\n");
    // A fresh RunState per case, because messageKeptThisRun carries over between purges of the
    // same run.
    state = RunState{};
    state.today = [] { return std::string(kToday); };
    batch(c.limit);
    EXPECT_EQ(state.messageKeptThisRun, c.kept);
    EXPECT_EQ(readFile("AMSG.DAT"), message);  // kept and replaced, or not replaced at all
  }
}

TEST_F(MessagePurge, NothingKeptInTheRunLeavesTheFilesAsTheyWere) {
  writeThreeMessages();
  const std::string store = readFile("AMSG.DAT");
  const std::string index = readFile("AMSG.INX");
  batch("5");
  // Both messages counted as purged here are shown in turn, 1 then 2; the marked one is not
  // counted.
  EXPECT_EQ(screen.printedAt(kStatusRow, 66), (std::vector<std::string>{" 1 ", " 2 "}));
  EXPECT_EQ(readFile("AMSG.DAT"), store);
  EXPECT_EQ(readFile("AMSG.INX"), index);
  // The work file goes too: the next run would take it for one that a cut-short run left.
  EXPECT_FALSE(std::filesystem::exists("AMSG.NEW"));
}

// The first purge keeps a message and sets messageKeptThisRun. The second keeps nothing, yet
// empties both files because the run has already kept one, unlike the single purge above.
TEST_F(MessagePurge, ALaterPurgeOfTheRunEmptiesTheFilesWhenItKeepsNothing) {
  writeThreeMessages();
  batch("30");
  batch("-1000");
  EXPECT_EQ(readFile("AMSG.DAT"), "");
  EXPECT_EQ(readFile("AMSG.INX"), "");
}

TEST_F(MessagePurge, AnIndexOfMoreThanAThousandMessagesIsPurgedWhole) {
  std::string store;
  std::string index;
  for (int n = 1; n <= 1500; ++n) {
    // Odd-numbered messages are 100 days old and even-numbered ones 1 day old, so with a limit of
    // 30 exactly 750 of the 1500 one-record messages stay.
    store += headerRecord("K" + std::to_string(n), daysAgo(n % 2 == 0 ? 1 : 100));
    index += std::to_string(n) + "," + std::to_string(n) + ",K" + std::to_string(n) + "\r\n";
  }
  writeFile("AMSG.DAT", store);
  writeFile("AMSG.INX", index);
  batch("30");
  EXPECT_EQ(screen.printedAt(kStatusRow, 66).back(), " 750 ");
  // 750 kept records of 80 bytes each.
  EXPECT_EQ(readFile("AMSG.DAT").size(), 750u * 80);
  EXPECT_EQ(parseMessageIndex(readFile("AMSG.INX")).size(), 750u);
  EXPECT_EQ(parseMessageIndex(readFile("AMSG.INX")).back().firstRecord, 750);
}

TEST_F(MessagePurge, ALeftoverWorkFileNeverReachesTheStore) {
  writeThreeMessages();
  // Ten records of a work file from an earlier run; the purge starts its own work file, so none of
  // them reaches AMSG.DAT.
  writeFile("AMSG.NEW", std::string(10 * 80, 'L'));
  batch("30");
  EXPECT_EQ(readFile("AMSG.DAT"), recent5 + continuationRecord('6'));
}

TEST_F(MessagePurge, WithoutAnIndexThePurgeChangesNothing) {
  writeFile("AMSG.DAT", headerRecord("K", daysAgo(100)));
  for (const RunMode mode : {RunMode::Interactive, RunMode::Batch}) {
    state.runMode = mode;
    state.messageDayLimitText = "30";
    // Answers are queued for the interactive pass; the store must stay the same in both modes.
    screen.pushLine("30");
    screen.pushLine("Y");
    purgeMessages(screen, state);
    EXPECT_EQ(readFile("AMSG.DAT"), headerRecord("K", daysAgo(100)));
    EXPECT_FALSE(std::filesystem::exists("AMSG.NEW"));
    for (const std::string& text : screen.printedAt(kStatusRow, 15)) {
      EXPECT_EQ(text.find("Message Purge"), std::string::npos) << "nothing more is shown";
    }
    // Without an index the purge shows no progress and never pauses.
    EXPECT_TRUE(screen.pauses().empty());
  }
}

TEST_F(MessagePurge, AMalformedIndexEndsTheRunBeforeAnyMessageFileIsOpened) {
  // The second line's last record number is not a number, so parsing the index throws before
  // AMSG.DAT is ever created.
  writeFile("AMSG.INX", "1,1,K\r\n2,two,K\r\n");
  EXPECT_THROW(batch("30"), FormatError);
  EXPECT_FALSE(std::filesystem::exists("AMSG.DAT"));
  EXPECT_FALSE(std::filesystem::exists("AMSG.NEW"));
}

TEST_F(MessagePurge, ADamagedNewStoreIsLoggedAndTheOldFilesStay) {
  struct Case {
    const char* what;
    std::string store;
    std::string index;
    const char* logged;
  } const cases[] = {
      {"a record of no kind", headerRecord("K", daysAgo(1)) + std::string(80, 'x'), "1,2,K\r\n",
       "Invalid Mesage Type\r\n"},
      // The index points at a continuation record, which has a date where a header has it.
      {"a first record that is no header",
       headerRecord("K", daysAgo(1)) + continuationRecord('c').replace(70, 10, daysAgo(1)) +
           headerRecord("L", daysAgo(1)),
       "2,3,K\r\n", "First Record in AMSG.DAT file is not valid\r\n"},
      // Records beyond the end of the store are copied as zero bytes, and then refused.
      {"a message running past the end", headerRecord("K", daysAgo(1)), "1,3,K\r\n",
       "Invalid Mesage Type\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile("AMSG.DAT", c.store);
    writeFile("AMSG.INX", c.index);
    // Cleared per case so that the log holds only this case's line.
    std::filesystem::remove("AMAINT.ERR");
    try {
      batch("30");
      ADD_FAILURE() << "the damaged store was taken";
    } catch (const RunEnded& end) {
      // Each damage ends the run with the data-error status after the line is logged, and both old
      // files stay byte for byte.
      EXPECT_EQ(end.status(), exit_status::kDataError);
    }
    EXPECT_EQ(readFile("AMAINT.ERR"), c.logged);
    EXPECT_EQ(readFile("AMSG.DAT"), c.store);
    EXPECT_EQ(readFile("AMSG.INX"), c.index);
  }
}

TEST_F(MessagePurge, EntriesOutsideTheStoreOrBackwardsCopyNothing) {
  const std::string message = headerRecord("K", daysAgo(1));
  writeFile("AMSG.DAT", message + headerRecord("L", daysAgo(1)));
  // (9, 9) lies beyond the store: its header reads as zero bytes, so it is ancient and purged.
  // (2, 1) ends before it begins: kept, but no record is copied.
  writeFile("AMSG.INX", "9,9,X\r\n2,1,L\r\n1,1,K\r\n");
  batch("30");
  // Only the entry beyond the store is counted as purged.
  EXPECT_EQ(screen.printedAt(kStatusRow, 66), std::vector<std::string>{" 1 "});
  EXPECT_EQ(readFile("AMSG.DAT"), message);
  EXPECT_EQ(readFile("AMSG.INX"), " 1 , 1 ,K         \r\n");
}

TEST_F(MessagePurge, TheOperatorGivesAndConfirmsTheLimit) {
  writeThreeMessages();
  state.runMode = RunMode::Interactive;
  // Per its checks below: yes, an empty line and " y" each bring the confirmation back, n returns
  // to the days question, 45.4 is taken as the new limit and Y confirms it.
  for (const char* line : {"30", "yes", "", " y", "n", "45.4", "Y"}) {
    screen.pushLine(line);
  }
  purgeMessages(screen, state);
  const std::vector<std::string> prompts = screen.printedAt(kStatusRow, 15);
  ASSERT_GE(prompts.size(), 3u);
  // The days question is asked twice, once at the start and once after n.
  EXPECT_EQ(prompts[0], "Purge Callers Older Than How Many Days?: ");
  EXPECT_EQ(prompts[1], "Purge Callers Older Than How Many Days?: ");
  EXPECT_EQ(screen.printedAt(kStatusRow, 8).size(), 5u);  // asked four times for 30, once for 45
  // 45.4 rounds to 45: the message of 40 days stays.
  EXPECT_EQ(readFile("AMSG.DAT"), old1 + continuationRecord('2') + continuationRecord('3') +
                                      recent5 + continuationRecord('6'));

  PrintRecordingScreen confirm;
  // No confirmation answer follows, so the input runs out at the question and the row stays on
  // screen to be read.
  confirm.pushLine("-1");
  EXPECT_THROW(purgeMessages(confirm, state), InputEnded);
  // A negative limit is printed with its minus sign directly after "in"; a limit that is not
  // negative gets a blank in that place, as the 30 case shows.
  EXPECT_EQ(confirm.rowText(kStatusRow),
            rowWith({{8, "If a caller has not called in-1 days they will be purged! <Y/N>: "}}));
  PrintRecordingScreen thirty;
  thirty.pushLine("30");
  EXPECT_THROW(purgeMessages(thirty, state), InputEnded);
  EXPECT_EQ(thirty.rowText(kStatusRow),
            rowWith({{8, "If a caller has not called in 30 days they will be purged! <Y/N>: "}}));
}

TEST_F(MessagePurge, ABatchLimitPurgesWhatTheSameAnswerPurges) {
  writeThreeMessages();
  state.runMode = RunMode::Interactive;
  screen.pushLine("45");
  screen.pushLine("Y");
  purgeMessages(screen, state);
  const std::string interactiveStore = readFile("AMSG.DAT");
  const std::string interactiveIndex = readFile("AMSG.INX");
  // The files are written again so that the batch run starts from the same store and index.
  writeThreeMessages();
  RunState batchState;
  batchState.today = [] { return std::string(kToday); };
  batchState.runMode = RunMode::Batch;
  batchState.messageDayLimitText = "45";
  PrintRecordingScreen batchScreen;
  purgeMessages(batchScreen, batchState);
  EXPECT_EQ(readFile("AMSG.DAT"), interactiveStore);
  EXPECT_EQ(readFile("AMSG.INX"), interactiveIndex);
  EXPECT_TRUE(batchScreen.printedAt(kStatusRow, 8).empty());  // no question in a batch run
}

}  // namespace
}  // namespace amorada
