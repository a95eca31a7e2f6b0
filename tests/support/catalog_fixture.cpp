#include "tests/support/catalog_fixture.h"

#include <stdexcept>

#include "app/catalog/context_init.h"
#include "app/catalog/key_custody.h"

namespace orvel_depot_lib::testing {

TestCatalog::TestCatalog(bool start_now) : ctx_(std::make_unique<AppContext>()) {
  if (start_now) {
    if (auto failure = start(); !failure.empty()) throw std::runtime_error(failure);
  }
}

namespace {

Expected<void, std::string> init_in(AppContext& ctx, const std::filesystem::path& root) {
  // The local data and cache folders apart, as the program lays them out, so that nothing the tests see
  // depends on the two coinciding.
  return init_context(ctx, root / "data", root / "local", root / "data" / "com.orvel.depot", root / "data",
                      root / "cache", root / "local" / "logs");
}

}  // namespace

std::string TestCatalog::start() {
  auto r = init_in(*ctx_, dir_.path());
  return r ? std::string() : r.error();
}

std::unique_ptr<AppContext> TestCatalog::reopen() const {
  auto ctx = std::make_unique<AppContext>();
  if (!init_in(*ctx, dir_.path())) return nullptr;
  return ctx;
}

void TestCatalog::unlock(const std::string& password) {
  if (!set_main_secret_key(*ctx_, password, std::string(TEST_COLUMN_NONCE))) {
    throw std::runtime_error("unlocking the test catalog failed");
  }
  ctx_->column_nonce.set(std::string(TEST_COLUMN_NONCE));
}

}  // namespace orvel_depot_lib::testing
