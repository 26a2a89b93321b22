// What the tests of amixcvrt's conversion share: the fixture that runs it in a folder of its
// own, and what a run that finds the conversion made shows.
#pragma once

#include <string>

#include "door/legacy_index.h"
#include "index_conversion/index_conversion.h"
#include "shared/console.h"
#include "tests/test_support.h"

namespace amorada::index_conversion_tests {

// What a run that finds the conversion made already shows at row 12.
inline constexpr const char* kConvertedAlready =
    "Converted already: every entry ends its index file; nothing was written";

class IndexConversion : public testing::InTemporaryDirectory {
 protected:
  int run() { return runIndexConversion(screen, report); }

  ScreenConsole screen;
  std::string report;
};

}  // namespace amorada::index_conversion_tests
