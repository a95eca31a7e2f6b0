/*
 * Checks that a write-once cell keeps its first value, even when threads compete, that a new
 * context starts locked and unconnected, and that the shared CONTEXT is one object for all
 * threads.
 */
#include "app/catalog/context.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "app/catalog/key_custody.h"

namespace orvel_depot_lib {
namespace {

TEST(SetOnce, KeepsTheFirstValueAndDropsLaterOffers) {
  SetOnce<std::string> cell;
  EXPECT_EQ(cell.get(), nullptr);
  EXPECT_TRUE(cell.set("first"));
  EXPECT_FALSE(cell.set("second"));
  ASSERT_TRUE(cell.is_set());
  EXPECT_EQ(*cell.get(), "first");
}

TEST(SetOnce, ConcurrentOffersLeaveExactlyOneValue) {
  SetOnce<int> cell;
  std::atomic<int> stored{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // set returns true only for the offer that was kept, so the sum counts winners; which thread
    // wins is left open.
    threads.emplace_back([&, i] { stored += cell.set(i) ? 1 : 0; });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(stored.load(), 1);
  ASSERT_TRUE(cell.is_set());
}

TEST(AppContext, StartsLockedWithTheStatementLogAsOnlyInterceptor) {
  AppContext ctx;
  EXPECT_TRUE(is_main_secret_key_missing(ctx));
  EXPECT_FALSE(ctx.column_nonce.is_set());
  EXPECT_FALSE(ctx.db.is_connected());
  EXPECT_FALSE(ctx.db.is_ready());
  ASSERT_EQ(ctx.db.interceptors().size(), 1u);
  EXPECT_EQ(ctx.db.interceptors()[0]->name(), "orvel_depot_lib::db::LogIntercept");
}

TEST(AppContext, ConcurrentFirstAccessesReachOneInstance) {
  std::vector<AppContext*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // The vector is sized beforehand and each thread writes its own slot, so no lock is needed.
    threads.emplace_back([&, i] { seen[i] = &*CONTEXT; });
  }
  for (auto& t : threads) t.join();
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_EQ(CONTEXT.operator->(), seen[0]);
}

}  // namespace
}  // namespace orvel_depot_lib
