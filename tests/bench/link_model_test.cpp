// The link emulator's rate caps, on time points of the tests' own choosing: a link under its capacity
// delays nothing beyond each connection's own cap, and one over it passes no more than its cap in all,
// shared among the connections that have bytes waiting.
#include "bench/link_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace link_model {
namespace {

constexpr double MB = 1e6;
constexpr std::size_t PIECE = 64 * 1024;

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Profile b's link: 12 MB/s per connection, 100 MB/s in all.
struct Link {
  SharedCap shared{100 * MB};
  std::vector<std::unique_ptr<FlowCap>> flows;
  FlowCap& open() { return *flows.emplace_back(std::make_unique<FlowCap>(12 * MB, &shared)); }
};

// A new response on a link that is far from full waits only for its own cap, not behind the bytes
// another connection has queued ahead of it.
TEST(LinkModel, UnderItsCapacityTheLinkAddsNoDelay) {
  const Clock::time_point t0{};
  for (int busy : {1, 4, 7}) {
    SCOPED_TRACE(busy);
    Link link;
    for (int i = 0; i < busy; ++i) link.open().pass(t0, 1700 * 1000);  // a full queue each
    const auto passed = link.open().pass(t0, PIECE);
    EXPECT_NEAR(millis(passed - t0), millis(transmit_time(PIECE, 12 * MB)), 0.01);
  }
}

// Over its capacity the link passes at most its cap in all, and a connection that joins a busy link
// gets its share at once.
TEST(LinkModel, OverItsCapacityTheLinkKeepsItsCapAndSharesIt) {
  const Clock::time_point t0{};
  Link link;
  constexpr int FLOWS = 10;
  for (int i = 0; i < FLOWS; ++i) link.open();
  Clock::time_point last = t0;
  for (int round = 0; round < 2; ++round) {
    for (auto& flow : link.flows) last = std::max(last, flow->pass(t0, 1000 * 1000));
  }
  // 20 MB through 100 MB/s take 200 ms at least.
  EXPECT_GE(millis(last - t0), 199.0);
  const auto joined = link.open().pass(t0, PIECE);
  EXPECT_LE(millis(joined - t0), millis(transmit_time(PIECE, 100 * MB / (FLOWS + 1))) + 0.01);
}

}  // namespace
}  // namespace link_model
