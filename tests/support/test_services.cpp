/*
 * Restarts the object store by running the services script through bash, and gives false when the
 * environment names no services folder.
 */
#include "tests/support/test_services.h"

#include <cstdlib>
#include <string>

namespace orvel_depot_lib::testing {

bool restart_s3rver() {
  const char* dir = std::getenv("ORVEL_TEST_SERVICES");
  if (dir == nullptr) return false;
  const std::string command = "bash '" ORVEL_SOURCE_DIR "/scripts/test-services' restart-s3 '" + std::string(dir) + "'";
  return std::system(command.c_str()) == 0;
}

}  // namespace orvel_depot_lib::testing
