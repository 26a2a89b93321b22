#include <iostream>
#include <memory>
#include <string>

#include "index_conversion/legacy_index.h"
#include "shared/console.h"
#include "shared/file_services.h"

// AMIXCVRT takes no arguments; any that are given are ignored.
int main() {
  std::unique_ptr<amorada::Console> console = amorada::makeConsole();
  std::string report;
  const int status = amorada::runIndexConversion(*console, report);
  amorada::finishConsole(*console);
  amorada::writeReport(report);
  for (const std::string& warning : amorada::takeFileWarnings()) {
    amorada::writeReport("amixcvrt: warning: " + warning);
  }
  return status;
}
