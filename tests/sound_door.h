// A small sound door directory for amcheck's tests: four users and three messages, each byte
// set so that a record moved, lost or copied twice shows.
#pragma once

#include <string>

#include "tests/test_support.h"

namespace amorada::testing {

inline constexpr const char* kCheckToday = "01-28-1992";

// ANN, BOB (58 days old), zed (392 days old, in the extension-less index file) and AMY, marked
// deleted.
inline const std::string kAnn = recordBytes(makeUser({.alias = "ANN", .lastDateOn = "01-20-1992"}));
inline const std::string kBob = recordBytes(makeUser({.alias = "BOB", .lastDateOn = "12-01-1991"}));
inline const std::string kZed = recordBytes(makeUser({.alias = "zed", .lastDateOn = "01-01-1991"}));
inline const std::string kAmy =
    recordBytes(makeUser({.alias = "AMY", .lastDateOn = "01-27-1992", .deletedFlag = 'Y'}));

// K1 (58 days old, records 1-3), K4 (marked for removal in the index, record 4), K5 (a day old,
// records 5-6).
inline const std::string kMessageK1 =
    headerRecord("K1", "12-01-1991") + continuationRecord('a') + continuationRecord('b');
inline const std::string kMessageK4 = headerRecord("K4", "01-20-1992");
inline const std::string kMessageK5 = headerRecord("K5", "01-27-1992") + continuationRecord('c');
inline const std::string kStore = kMessageK1 + kMessageK4 + kMessageK5;
inline const std::string kIndex =
    " 1 , 3 ,K1        \r\n 4 , 4 ,**********\r\n 5 , 6 ,K5        \r\n";

inline void writeSoundDoor() {
  emptyCurrentDirectory();
  writeFile("AMAST.DAT", kAnn + kBob + kZed + kAmy);
  writeFile("AMINDEX.A", entryBytes(1, "ANN") + entryBytes(4, "AMY"));
  writeFile("AMINDEX.B", entryBytes(2, "BOB"));
  writeFile("AMINDEX", entryBytes(3, "zed"));
  writeFile("AMSG.DAT", kStore);
  writeFile("AMSG.INX", kIndex);
  writeFile("AMORADA.CFG", "1\r\n2\r\n3\r\n4\r\n5\r\n");
}

// Changes one byte range of a file.
inline void patch(const char* name, std::size_t offset, const std::string& bytes) {
  std::string contents = readFile(name);
  contents.replace(offset, bytes.size(), bytes);
  writeFile(name, contents);
}

}  // namespace amorada::testing
