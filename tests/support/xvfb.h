// Xvfb: an X server of the test's own. Xvfb picks a free display and tells its number; the server is
// ended when the object goes away. display() is "" when no server could be started. One per test.
#pragma once

#include <sys/types.h>

#include <string>

namespace orvel_depot_lib::testing {

class Xvfb {
 public:
  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // The display's name (":<n>").
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace orvel_depot_lib::testing
