/*
 * Hands the arguments to maintenanceMain and returns its exit status unchanged.
 */
#include "amaint/start_up.h"

int main(int argc, char** argv) {
  return amorada::maintenanceMain(argc, argv);
}
