// Writes a sample door directory into the current directory, for the demo, the benchmarks
// and the end-to-end tests: the door's configuration file, a user master file of callers
// whose last visits spread over the two years before today with its per-letter index files,
// and a message store with its index: messages left over the last four months, most with
// continuation records, a few marked for removal by the door.
//
//   sample_door [--users N] [--messages M] [--store-records R] [--seed S] [--today MM-DD-YYYY]
//
// --store-records spreads exactly R records over the M messages (for the largest store the
// format allows); without it each message has 0 to 4 continuation records.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "door/index_files.h"
#include "door/message_store.h"
#include "door/user_master_file.h"
#include "shared/text_numbers.h"

namespace {

using amorada::UserRecord;

const char* const kFirstNames[] = {
    "JOHN",  "MARY",    "ROBERT", "LINDA",   "JAMES", "SUSAN",  "MICHAEL", "KAREN",   "DAVID",
    "NANCY", "WILLIAM", "LISA",   "RICHARD", "BETTY", "THOMAS", "SANDRA",  "CHARLES", "DONNA",
    "GARY",  "CAROL",   "KEVIN",  "SHARON",  "BRIAN", "DEBRA",  "STEVEN",  "ANN",     "ANDY"};
const char* const kLastNames[] = {"SMITH", "JOHNSON",  "WILLIAMS", "BROWN",    "JONES",  "MILLER",
                                  "DAVIS", "GARCIA",   "WILSON",   "ANDERSON", "TAYLOR", "THOMAS",
                                  "MOORE", "MARTIN",   "JACKSON",  "WHITE",    "HARRIS", "CLARK",
                                  "LEWIS", "ROBINSON", "WALKER",   "YOUNG",    "ALLEN",  "KING"};
const char* const kAliases[] = {
    "NIGHTOWL", "STARGAZER", "ROMEO",  "JULIET",  "MAVERICK", "SUNSHINE", "DREAMER",  "COWBOY",
    "ANGEL",    "TIGER",     "SPARKY", "BLUEJAY", "WANDERER", "CASANOVA", "MOONBEAM", "ZEPHYR",
    "QUASAR",   "VIKING",    "HARLEY", "LADYBUG", "OUTLAW",   "PHOENIX",  "RAVEN",    "ECHO",
    "KNIGHT",   "GYPSY",     "ICEMAN", "UNICORN", "XANADU",   "YANKEE"};
// Aliases as callers type them: lower case, mixed case, digits first. They land in the
// extension-less index file, or show how the review's case-sensitive search behaves.
const char* const kOddAliases[] = {"sweetpea", "Smitty", "2HOT4U", "4EVERYNG", "cuddles",
                                   "Romeo",    "[NEO]",  "007",    "lonely1",  "Dr.Love"};
struct Place {
  const char* city;
  const char* state;
};
const Place kPlaces[] = {
    {"SPRINGFIELD", "IL"}, {"PORTLAND", "OR"}, {"AUSTIN", "TX"},     {"COLUMBUS", "OH"},
    {"ALBANY", "NY"},      {"BOISE", "ID"},    {"MADISON", "WI"},    {"RICHMOND", "VA"},
    {"TUCSON", "AZ"},      {"SALEM", "MA"},    {"DES MOINES", "IA"}, {"LITTLE ROCK", "AR"},
    {"CHARLESTON", "SC"},  {"SANTA FE", "NM"}, {"DULUTH", "MN"},     {"FRESNO", "CA"}};

template <typename T, std::size_t N>
const T& pick(const T (&items)[N], std::mt19937& random) {
  return items[std::uniform_int_distribution<std::size_t>(0, N - 1)(random)];
}

std::string dateText(std::chrono::sys_days day) {
  const std::chrono::year_month_day date{day};
  char text[32];
  std::snprintf(text, sizeof text, "%02u-%02u-%04d", static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(date.year()));
  return text;
}

std::chrono::sys_days parseDate(const std::string& text) {
  unsigned month = 0;
  unsigned day = 0;
  int year = 0;
  if (std::sscanf(text.c_str(), "%2u-%2u-%4d", &month, &day, &year) != 3) {
    std::cerr << "sample_door: --today wants MM-DD-YYYY, not " << text << '\n';
    std::exit(64);
  }
  return std::chrono::sys_days{std::chrono::year{year} / std::chrono::month{month} /
                               std::chrono::day{day}};
}

std::chrono::sys_days localToday() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return std::chrono::sys_days{std::chrono::year{local.tm_year + 1900} /
                               std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)} /
                               std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
}

UserRecord makeCaller(int number, std::chrono::sys_days today, std::mt19937& random) {
  UserRecord record;
  char pin[8];
  std::snprintf(pin, sizeof pin, "%05u",
                static_cast<unsigned>(std::uniform_int_distribution<int>(0, 99999)(random)));
  record.setText(UserRecord::kPinNumber, pin);
  record.setText(UserRecord::kLogonName,
                 std::string(pick(kFirstNames, random)) + " " + pick(kLastNames, random));
  std::string alias = std::uniform_int_distribution<int>(0, 9)(random) == 0
                          ? pick(kOddAliases, random)
                          : pick(kAliases, random);
  // Aliases are unique on a real board; a number behind a taken name keeps them apart.
  if (number > static_cast<int>(std::size(kAliases))) {
    alias = alias.substr(0, 6) + std::to_string(number % 1000);
  }
  record.setText(UserRecord::kAlias, alias);
  const Place& place = pick(kPlaces, random);
  record.setText(UserRecord::kCity, place.city);
  record.setText(UserRecord::kState, place.state);
  const int daysAgo = std::uniform_int_distribution<int>(0, 730)(random);
  record.setText(UserRecord::kLastDateOn, dateText(today - std::chrono::days{daysAgo}));
  char time[16];
  std::snprintf(time, sizeof time, "%02d:%02d:%02d",
                std::uniform_int_distribution<int>(0, 23)(random),
                std::uniform_int_distribution<int>(0, 59)(random),
                std::uniform_int_distribution<int>(0, 59)(random));
  record.setText(UserRecord::kLastTimeOn, time);
  record.setText(UserRecord::kSex, std::uniform_int_distribution<int>(0, 1)(random) ? "M" : "F");
  record.setText(UserRecord::kAge,
                 std::to_string(std::uniform_int_distribution<int>(18, 70)(random)));
  record.setTimesOnToday(static_cast<std::int16_t>(
      daysAgo == 0 ? std::uniform_int_distribution<int>(1, 4)(random) : 0));
  // The door's own areas: profile answers and counters that the tools carry unchanged.
  for (std::size_t i = 83; i < 138; ++i) {
    record.bytes[i] = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 255)(random));
  }
  for (std::size_t i = 363; i < UserRecord::kLength; ++i) {
    record.bytes[i] = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 255)(random));
  }
  record.bytes[UserRecord::kDeletedFlagOffset] = 'N';
  // A few callers the operator deleted and no purge has removed yet.
  if (std::uniform_int_distribution<int>(0, 49)(random) == 0) {
    record.markDeleted();
  }
  return record;
}

// The door's own configuration file; the maintenance program only checks that it holds five
// lines.
bool writeConfiguration() {
  std::ofstream out("AMORADA.CFG", std::ios::binary | std::ios::trunc);
  out << "AMORADA DOOR\r\n"
         "C:\\BBS\\DOORS\\AMORADA\r\n"
         "COM1\r\n"
         "38400\r\n"
         "SYSOP\r\n";
  out.close();
  return !out.fail();
}

// AMAST.DAT, and the index files for it as the door keeps them: one entry per record, in the
// file for the alias's initial.
bool writeUsers(int count, std::chrono::sys_days today, unsigned seed) {
  std::mt19937 random(seed);
  std::ofstream out("AMAST.DAT", std::ios::binary | std::ios::trunc);
  amorada::IndexFileSet indexFiles;
  for (int number = 1; number <= count; ++number) {
    const UserRecord record = makeCaller(number, today, random);
    out.write(reinterpret_cast<const char*>(record.bytes.data()),
              static_cast<std::streamsize>(record.bytes.size()));
    indexFiles.add(record.alias()[0], static_cast<std::int16_t>(number), record.alias());
  }
  out.close();
  try {
    indexFiles.writeDurably();
  } catch (const amorada::FileError& failure) {
    std::cerr << "sample_door: " << failure.what() << '\n';
    return false;
  }
  return !out.fail();
}

const char* const kSubjects[] = {"Hi there!",           "Coffee sometime?", "Loved your profile",
                                 "Re: dancing",         "Saturday night",   "Movie buffs unite",
                                 "Your favorite band?", "Long walks",       "Hello from Boise",
                                 "Re: Re: chess game"};
const char* const kLines[] = {
    "I saw your profile and thought we might have a few things in common. ",
    "Do you still play chess on Tuesdays at the library? Maybe we could meet. ",
    "My sister says I should get out more, so here I am writing to a stranger. ",
    "What kind of music do you like? I am into old jazz records and some blues. ",
    "Leave me a note here or page me when the sysop lets us chat. Take care!    "};

// AMSG.DAT and AMSG.INX: message i has a header record (who wrote it, its key, the subject,
// the date) and its continuation records of text.
bool writeMessages(int messages, int storeRecords, std::chrono::sys_days today, unsigned seed) {
  std::mt19937 random(seed + 1);
  std::ofstream store("AMSG.DAT", std::ios::binary | std::ios::trunc);
  std::ofstream index("AMSG.INX", std::ios::binary | std::ios::trunc);
  int written = 0;
  for (int i = 1; i <= messages; ++i) {
    int continuations = std::uniform_int_distribution<int>(0, 4)(random);
    if (storeRecords > 0) {
      // The records left, shared evenly among the messages left.
      continuations = (storeRecords - written) / (messages - i + 1) - 1;
    }
    amorada::MessageRecord header;
    header.bytes.fill(' ');
    const auto put = [](amorada::MessageRecord& record, std::size_t offset, std::string text,
                        std::size_t width) {
      text.resize(width, ' ');
      std::copy(text.begin(), text.end(), record.bytes.begin() + static_cast<long>(offset));
    };
    put(header, 0, "00000", 5);
    put(header, 5, "FROM" + std::to_string(std::uniform_int_distribution<int>(1, 300)(random)), 10);
    char key[16];
    std::snprintf(key, sizeof key, "MSG%06d", i);
    put(header, 15, key, 10);
    put(header, 25, pick(kSubjects, random), 45);
    const int daysAgo = std::uniform_int_distribution<int>(0, 120)(random);
    put(header, 70, dateText(today - std::chrono::days{daysAgo}), 10);
    store.write(reinterpret_cast<const char*>(header.bytes.data()),
                amorada::MessageRecord::kLength);
    for (int c = 0; c < continuations; ++c) {
      amorada::MessageRecord text;
      put(text, 0, "11111", 5);
      put(text, 5, pick(kLines, random), 75);
      store.write(reinterpret_cast<const char*>(text.bytes.data()),
                  amorada::MessageRecord::kLength);
    }
    const int first = written + 1;
    written += 1 + continuations;
    // The door marks a message for removal in its index line, not in the header.
    const bool marked = std::uniform_int_distribution<int>(0, 29)(random) == 0;
    index << amorada::formatNumber(first) << ',' << amorada::formatNumber(written) << ','
          << (marked ? std::string(10, '*') : std::string(key).append(1, ' ')) << "\r\n";
  }
  store.close();
  index.close();
  return !store.fail() && !index.fail();
}

}  // namespace

int main(int argc, char** argv) {
  int users = 300;
  int messages = 300;
  int storeRecords = 0;
  unsigned seed = 1992;
  std::chrono::sys_days today = localToday();
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) {
      std::cerr << "usage: sample_door [--users N] [--messages M] [--store-records R] [--seed S]"
                   " [--today MM-DD-YYYY]\n";
      return 64;
    }
    const std::string value = argv[++i];
    if (option == "--users") {
      users = std::atoi(value.c_str());
    } else if (option == "--messages") {
      messages = std::atoi(value.c_str());
    } else if (option == "--store-records") {
      storeRecords = std::atoi(value.c_str());
    } else if (option == "--seed") {
      seed = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (option == "--today") {
      today = parseDate(value);
    } else {
      std::cerr << "sample_door: unknown option " << option << '\n';
      return 64;
    }
  }
  if (users < 0 || users > 32767) {
    std::cerr << "sample_door: --users takes 0 to 32767\n";
    return 64;
  }
  if (messages < 0 || storeRecords < 0 || storeRecords > 32767 ||
      (storeRecords > 0 && storeRecords < messages)) {
    std::cerr << "sample_door: --store-records takes --messages to 32767\n";
    return 64;
  }
  if (!writeConfiguration() || !writeUsers(users, today, seed) ||
      !writeMessages(messages, storeRecords, today, seed)) {
    std::perror("sample_door");
    return 74;
  }
  // Two lines, each within 80 columns.
  std::cout << "sample_door: wrote AMORADA.CFG, AMAST.DAT (" << users
            << " users) and its index files,\n"
            << "             AMSG.DAT and AMSG.INX (" << messages << " messages)\n";
  return 0;
}
