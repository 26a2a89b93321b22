// Writes a sample door directory into the current directory, for the demo, the benchmarks
// and the end-to-end tests.
#include <cstdio>
#include <fstream>
#include <iostream>

namespace {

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

}  // namespace

int main() {
  if (!writeConfiguration()) {
    std::perror("sample_door: AMORADA.CFG");
    return 74;
  }
  std::cout << "sample_door: wrote AMORADA.CFG\n";
  return 0;
}
