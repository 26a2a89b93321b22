#include <iostream>
#include <memory>
#include <string>

#include "database_conversion/legacy_user_record.h"
#include "shared/console.h"
#include "shared/file_services.h"

// AMCONV takes no arguments; any that are given are ignored.
int main() {
  std::unique_ptr<amorada::Console> console = amorada::makeConsole();
  std::string report;
  const int status = amorada::runDatabaseConversion(*console, report);
  amorada::finishConsole(*console);
  amorada::writeReport(report);
  for (const std::string& warning : amorada::takeFileWarnings()) {
    amorada::writeReport("amconv: warning: " + warning);
  }
  return status;
}
