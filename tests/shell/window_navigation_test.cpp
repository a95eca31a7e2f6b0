/*
 * Runs navigation_allowed over a table of addresses against one fixed origin and names the address
 * of a row that fails.
 */
#include <gtest/gtest.h>

#include "platform/shell/window.h"

namespace orvel_depot_lib::shell {
namespace {

TEST(WindowNavigation, StaysOnTheBridgeOrigin) {
  const std::string origin = "http://127.0.0.1:4100";
  struct Case {
    const char* uri;
    bool allowed;
  };
  // Port 41000 and the host ending in evil.example both begin with the complete origin text, so a
  // plain prefix comparison would accept them.
  for (const auto& c : {Case{"http://127.0.0.1:4100", true}, Case{"http://127.0.0.1:4100/", true},
                        Case{"http://127.0.0.1:4100/android/myHome?x=1", true},
                        Case{"http://127.0.0.1:41000/", false}, Case{"http://127.0.0.1:4100.evil.example/", false},
                        Case{"http://localhost:4100/", false}, Case{"https://example.com/", false},
                        Case{"file:///home/u/picture.png", false}, Case{"", false}}) {
    EXPECT_EQ(navigation_allowed(origin, c.uri), c.allowed) << c.uri;
  }
}

}  // namespace
}  // namespace orvel_depot_lib::shell
