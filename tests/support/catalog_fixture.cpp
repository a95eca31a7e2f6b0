#include "tests/support/catalog_fixture.h"

#include <stdexcept>

#include "app/context_init.h"
#include "app/key_custody.h"

namespace orvel_depot_lib::testing {

TestCatalog::TestCatalog(bool start_now) : ctx_(std::make_unique<AppContext>()) {
  if (start_now) {
    if (auto failure = start(); !failure.empty()) throw std::runtime_error(failure);
  }
}

std::string TestCatalog::start() {
  const auto root = dir_.path();
  auto r = init_context(*ctx_, root / "data", root / "local", root / "data" / "com.orvel.depot", root / "data",
                        root / "local", root / "local" / "logs");
  return r ? std::string() : r.error();
}

void TestCatalog::unlock(const std::string& password) {
  if (!set_main_secret_key(*ctx_, password, std::string(TEST_COLUMN_NONCE))) {
    throw std::runtime_error("unlocking the test catalog failed");
  }
  ctx_->column_nonce.set(std::string(TEST_COLUMN_NONCE));
}

}  // namespace orvel_depot_lib::testing
