// A store that goes away in the middle of a request and comes back on its port: the request is made
// again within its attempts, each failed exchange logged once with its cause.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>

#include "app/gfile/object_storage/object_operations.h"
#include "tests/store/store_fixture.h"
#include "tests/support/test_services.h"

namespace orvel_depot_lib::gfile {
namespace {

using test::LogCapture;
using test::service_port;

StoreAccess s3rver() {
  return {"S3RVER", "S3RVER", "us-east-1", "orvel-test", "127.0.0.1:" + std::to_string(service_port("s3_port"))};
}

// The object `key` below user code "u1", read back.
std::optional<std::string> stored(const ObjectKeys& keys, const std::string& key) {
  auto url = get_object_presigned_url(s3rver(), keys, key);
  if (!url) return std::nullopt;
  http::Request get;
  get.method = "GET";
  get.url = *url;
  http::Limits limits = StoreClient::limits();
  limits.max_reply_bytes = 16 << 20;
  auto reply = http::send(get, limits);
  if (!reply || reply->status != 200) return std::nullopt;
  return reply->body;
}

// The store is killed while the body of a chunk's PUT is on its way, and is back on its port before
// the body's next piece: that attempt fails, the next one stores the chunk.
TEST(StoreRestart, APutCutOffByTheStoresRestartIsMadeAgainOnceItIsBack) {
  test::trust_test_ca();
  const ObjectKeys keys([] { return Result<std::optional<std::string>>(std::optional<std::string>("u1")); });
  const std::string body(4 << 20, 'c');
  // The connection this thread keeps to the store, as an upload worker's is after its first chunk.
  ASSERT_TRUE(put_object_bytes(s3rver(), keys, "outage/0", as_bytes(std::string("before")), "t", nullptr));

  LogCapture logs;
  std::atomic<bool> restarted = false;
  const ProgressSink restart_once = [&](std::string_view, std::size_t) {
    if (!restarted.exchange(true)) {
      ASSERT_TRUE(orvel_depot_lib::testing::restart_s3rver());
    }
  };
  auto put = put_object_bytes(s3rver(), keys, "outage/1", as_bytes(body), "t", restart_once);
  ASSERT_TRUE(restarted);
  ASSERT_TRUE(put) << put.error().debug();
  EXPECT_TRUE(stored(keys, "outage/1") == body);
  EXPECT_TRUE(stored(keys, "outage/0") == std::optional<std::string>("before")) << "the store kept its data";
  const std::string text = logs.text();
  const std::regex failed(R"(\[WARN\] put_object attempt 1 of 3 failed: .+)");
  EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), failed), std::sregex_iterator()), 1)
      << text;
  EXPECT_EQ(text.find("attempt 2 of 3"), std::string::npos) << text;
}

}  // namespace
}  // namespace orvel_depot_lib::gfile
