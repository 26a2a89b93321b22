// The repair of AMSG.DAT and AMSG.INX over damaged stores and indexes. Whatever the bytes, the
// repair never loses a sound message: every message of a header and continuations only stays,
// byte for byte and in its order, and everything else is taken out, so what is kept and what is
// taken out are the store's bytes, each exactly once. The store and index it leaves are ones
// amcheck calls sound (a header's date that is no date aside: that is reported, never mended),
// the door's removal mark stays on each message whose old entry covered exactly that message and
// no other mark is made up, and a second repair changes nothing.
//
// What is sound is worked out here on its own, from the bytes, without the repair's helpers.
//
// Input: two bytes (little-endian) give the length of the index text; the index text follows,
// and the rest is the store.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "amcheck/checks.h"
#include "door/message_store.h"
#include "door/message_store_repair.h"

namespace {

constexpr std::size_t kRecord = 80;

void check(bool property) {
  if (!property) {
    __builtin_trap();
  }
}

enum class Kind { kHeader, kContinuation, kNone };

Kind kindOf(std::string_view store, std::size_t n) {
  const std::string_view kind = store.substr((n - 1) * kRecord, 5);
  if (kind == "00000") {
    return Kind::kHeader;
  }
  return kind == "11111" ? Kind::kContinuation : Kind::kNone;
}

bool isMark(std::string_view key) {
  while (!key.empty() && key.back() == ' ') {
    key.remove_suffix(1);
  }
  return key == "**********";
}

// A message kept: its records in the old store.
struct Kept {
  std::size_t first = 0;
  std::size_t last = 0;
};

// The messages to keep, in order. First the index's entries where they agree with the records
// (a header and continuations only, inside the store): each such message stays whole. Then the
// records no such entry holds, one by one: a header begins a message, a continuation stays with
// the record before it when that one stays (the nearest header before it owns it), a record of
// no kind stays nowhere, so the continuations after it up to the next header go with it.
std::vector<Kept> soundMessages(std::string_view store, const amorada::MessageIndex& entries) {
  const std::size_t count = store.size() / kRecord;
  std::vector<bool> kept(count + 1, false);
  std::vector<bool> begins(count + 1, false);
  for (const auto& entry : entries) {
    if (entry.firstRecord < 1 || entry.lastRecord < entry.firstRecord ||
        static_cast<std::size_t>(entry.lastRecord) > count) {
      continue;
    }
    const auto first = static_cast<std::size_t>(entry.firstRecord);
    const auto last = static_cast<std::size_t>(entry.lastRecord);
    bool agrees = kindOf(store, first) == Kind::kHeader;
    for (std::size_t n = first + 1; agrees && n <= last; ++n) {
      agrees = kindOf(store, n) == Kind::kContinuation;
    }
    if (agrees) {
      begins[first] = true;
      for (std::size_t n = first; n <= last; ++n) {
        kept[n] = true;
      }
    }
  }
  for (std::size_t n = 1; n <= count; ++n) {
    switch (kindOf(store, n)) {
      case Kind::kHeader:
        kept[n] = true;
        begins[n] = true;
        break;
      case Kind::kContinuation:
        kept[n] = kept[n] || (n > 1 && kept[n - 1]);
        break;
      case Kind::kNone:
        check(!kept[n]);
        break;
    }
  }
  std::vector<Kept> messages;
  for (std::size_t n = 1; n <= count; ++n) {
    if (begins[n]) {
      messages.push_back({n, n});
    } else if (kept[n]) {
      check(!messages.empty() && messages.back().last == n - 1);
      messages.back().last = n;
    }
  }
  return messages;
}

void writeFile(const char* name, std::string_view bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// amcheck's check of the message files, in a folder of the fuzzer's own.
void checkSound(const std::string& store, const std::string& index) {
  static char folder[] = "/tmp/amorada-repair-fuzz-XXXXXX";
  static const bool inFolder = [] {
    check(::mkdtemp(folder) != nullptr);
    check(::chdir(folder) == 0);
    std::atexit([] { std::filesystem::remove_all(folder); });
    return true;
  }();
  check(inFolder);
  writeFile("AMSG.DAT", store);
  writeFile("AMSG.INX", index);
  amorada::integrity::Report report;
  const auto door = amorada::integrity::DoorDirectory::scan(".");
  (void)amorada::integrity::checkMessageFiles(door, report);
  for (const auto& finding : report.findings) {
    if (finding.code != amorada::integrity::FindingCode::kMessageDateNotADate) {
      std::fprintf(stderr, "amcheck finds: %s: %s\n", finding.file.c_str(),
                   finding.problem.c_str());
      check(false);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  const std::size_t indexLength = std::min<std::size_t>(data[0] | (data[1] << 8), size - 2);
  const std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::string_view indexText = input.substr(0, indexLength);
  const std::string_view store = input.substr(indexLength);
  const std::size_t count = store.size() / kRecord;
  if (count > 32767) {
    return 0;
  }
  const amorada::FoundMessageIndex found = amorada::readFoundMessageIndex(indexText);
  const amorada::MessageStoreRepair repair = amorada::planMessageStoreRepair(store, found);
  const std::vector<Kept> messages = soundMessages(store, found.entries);

  // Nothing lost, nothing made up: the sound messages kept in order, the rest taken out in
  // order, then the piece at the end.
  std::string kept;
  std::string taken;
  std::size_t next = 1;
  for (const Kept& message : messages) {
    taken += store.substr((next - 1) * kRecord, (message.first - next) * kRecord);
    kept +=
        store.substr((message.first - 1) * kRecord, (message.last - message.first + 1) * kRecord);
    next = message.last + 1;
  }
  taken += store.substr((next - 1) * kRecord);
  check(repair.store == kept);
  check(repair.takenOut == taken);
  check(repair.storeChanges == (kept.size() != store.size()));

  // The new index: one entry per message kept, numbered in the new store, its header's key, or
  // the door's mark when an old entry marked exactly that message.
  amorada::MessageIndex index;
  long marks = 0;
  std::size_t at = 1;
  for (const Kept& message : messages) {
    const std::size_t records = message.last - message.first + 1;
    std::string key(store.substr((message.first - 1) * kRecord + 15, 10));
    bool marked = false;
    for (const auto& entry : found.entries) {
      marked = marked || (isMark(entry.messageKey) &&
                          static_cast<std::size_t>(entry.firstRecord) == message.first &&
                          static_cast<std::size_t>(entry.lastRecord) == message.last);
    }
    if (marked && !isMark(key)) {
      key = "**********";
      ++marks;
    }
    index.push_back(
        {static_cast<std::int16_t>(at), static_cast<std::int16_t>(at + records - 1), key});
    at += records;
  }
  check(repair.index.size() == index.size());
  for (std::size_t j = 0; j < index.size(); ++j) {
    check(repair.index[j].firstRecord == index[j].firstRecord);
    check(repair.index[j].lastRecord == index[j].lastRecord);
    check(repair.index[j].messageKey == index[j].messageKey ||
          (isMark(index[j].messageKey) && isMark(repair.index[j].messageKey)));
  }
  check(repair.marksKept == marks);

  const std::string indexWritten = amorada::formatMessageIndex(repair.index);
  checkSound(repair.store, indexWritten);

  // Mended once is mended: a second repair changes nothing.
  const amorada::MessageStoreRepair again =
      amorada::planMessageStoreRepair(repair.store, amorada::readFoundMessageIndex(indexWritten));
  check(!again.storeChanges && !again.indexChanges && again.takenOut.empty());
  check(again.index == repair.index);
  return 0;
}
