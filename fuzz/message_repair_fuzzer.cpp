// The repair of AMSG.DAT and AMSG.INX over damaged stores and indexes. Whatever the bytes, the
// repair never loses a sound message: every message of a header and continuations only stays,
// byte for byte and in its order, and everything else is taken out, so what is kept and what is
// taken out are the store's bytes, each exactly once. The store and index it leaves are ones
// amcheck calls sound (a header's date that is no date aside: that is reported, never mended),
// no removal mark is invented, and a second repair changes nothing.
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
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "integrity_check/checks.h"
#include "maintenance/message_store.h"
#include "maintenance/message_store_repair.h"

namespace {

using amorada::MessageRecord;
constexpr std::size_t kRecord = MessageRecord::kLength;

void check(bool property) {
  if (!property) {
    __builtin_trap();
  }
}

// The kept and the taken-out bytes worked out here, record by record: a message is sound when
// it begins with a header and holds no record of another kind.
std::pair<std::string, std::string> split(std::string_view store) {
  std::string kept;
  std::string taken;
  std::string message;
  bool sound = false;
  const auto close = [&] {
    (sound ? kept : taken) += message;
    message.clear();
  };
  const std::size_t count = store.size() / kRecord;
  for (std::size_t j = 0; j < count; ++j) {
    const std::string_view record = store.substr(j * kRecord, kRecord);
    const std::string_view kind = record.substr(0, 5);
    if (kind == "00000") {
      close();
      sound = true;
    } else if (kind != "11111") {
      sound = false;
    }
    message += record;
  }
  close();
  taken += store.substr(count * kRecord);
  return {kept, taken};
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
  if (store.size() / kRecord > static_cast<std::size_t>(amorada::MessageFile::kMostRecords)) {
    return 0;
  }
  const amorada::FoundMessageIndex found = amorada::readFoundMessageIndex(indexText);
  const amorada::MessageStoreRepair repair = amorada::planMessageStoreRepair(store, found);

  // Nothing lost, nothing made up.
  const auto [kept, taken] = split(store);
  check(repair.store == kept);
  check(repair.takenOut == taken);
  check(repair.storeChanges == (kept.size() != store.size()));

  // No mark the old index did not carry on exactly that message.
  long marks = 0;
  std::set<std::string> oldMarkedKeys;
  for (const auto& entry : found.entries) {
    if (entry.isMarkedForRemoval()) {
      oldMarkedKeys.insert(entry.messageKey);
    }
  }
  for (const auto& entry : repair.index) {
    // A header may carry the asterisks itself; the index then has them as the purge writes it.
    const amorada::MessageIndexEntry header{
        entry.firstRecord, entry.lastRecord,
        std::string(repair.store.substr((entry.firstRecord - 1) * kRecord + 15, 10))};
    if (entry.isMarkedForRemoval() && !header.isMarkedForRemoval()) {
      ++marks;
      check(oldMarkedKeys.contains(entry.messageKey));
    }
  }
  check(marks <= repair.marksKept);

  const std::string indexWritten = amorada::formatMessageIndex(repair.index);
  checkSound(repair.store, indexWritten);

  // Mended once is mended: a second repair changes nothing.
  const amorada::MessageStoreRepair again =
      amorada::planMessageStoreRepair(repair.store, amorada::readFoundMessageIndex(indexWritten));
  check(!again.storeChanges && !again.indexChanges && again.takenOut.empty());
  check(again.index == repair.index);
  return 0;
}
