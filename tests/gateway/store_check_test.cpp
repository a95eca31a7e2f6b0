// The store check of a new store (add_store_info) on both test stores, in both addressing styles: what a
// user's mistake answers, and the log line that tells one mistake from another.
#include <gtest/gtest.h>

#include <functional>

#include "app/settings/base_settings.h"
#include "app/settings/settings_api.h"
#include "tests/gateway/test_stores.h"
#include "tests/store/setup/setup_fixture.h"

namespace orvel_depot_lib::test {
namespace {

class StoreCheck : public ::testing::TestWithParam<StoreCase> {
 protected:
  void SetUp() override {
    model::SetupPayload p;
    p.name = "tester";
    p.password = PASSWORD;
    ASSERT_TRUE(settings::create_base_settings(catalog_.ctx(), p));
    const auto rows = catalog_.all_settings();
    ASSERT_EQ(rows.size(), 1u);
    user_code_ = rows[0].user_code.value_or("");
    ASSERT_FALSE(user_code_.empty());
  }

  SetupCatalog catalog_;
  std::string user_code_;
};

TEST_P(StoreCheck, AStoreIsSavedOnlyWhenItAcceptsTheTestObjectAndTheLogSaysWhyNot) {
  const TestStore store = test_store(GetParam().store);
  const std::string endpoint = endpoint_of(store, GetParam().addressing);
  const std::string wrong_secret = "not-the-secret-key-0123456789abcdef";
  const std::string host = endpoint.substr(0, endpoint.find(':'));
  struct Case {
    std::string what;
    std::function<void(StoreInfoArgs&)> change;
    // The start of the debug form after "verify store error "; empty when the store takes the test object.
    std::string refusal;
  };
  const Case cases[] = {
      {"correct values", [](StoreInfoArgs&) {}, ""},
      // s3rver checks no signature, so only the gateway can refuse a wrong secret.
      {"wrong secret key", [&](StoreInfoArgs& a) { a.secret_key = wrong_secret; },
       store.checks_signatures ? "PutObjectForbiddenError(status 403, SignatureDoesNotMatch)" : ""},
      {"wrong access key", [](StoreInfoArgs& a) { a.access_key = "NOSUCHACCESSKEY0"; },
       "PutObjectForbiddenError(status 403, InvalidAccessKeyId)"},
      {"missing bucket", [](StoreInfoArgs& a) { a.bucket_name = service_text("missing_bucket"); },
       "PutObjectError(status 404, NoSuchBucket)"},
      {"unreachable port", [&](StoreInfoArgs& a) { a.endpoint = host + ":" + std::to_string(closed_port()); },
       "ReqwestError(Failed to connect to "},
      {"http scheme", [](StoreInfoArgs& a) { a.endpoint = "http://" + a.endpoint; }, "StoreInfoInvalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StoreInfoArgs args{9, "test store", store.access_key, store.secret_key, "us-east-1", "orvel-test", endpoint};
    c.change(args);
    const std::size_t stored_before = catalog_.stores().size();
    LogCapture logs;
    const ResponseResult reply = settings::add_store_info(catalog_.ctx(), args);
    const std::string logged = logs.text();

    if (c.refusal.empty()) {
      EXPECT_EQ(answer(reply)["code"], "SUCCESS") << reply.to_json();
      EXPECT_EQ(catalog_.stores().size(), stored_before + 1);
      EXPECT_EQ(logged.find("verify store error"), std::string::npos) << logged;
    } else {
      EXPECT_EQ(reply.to_json(), fail_text("error.object.storage.invalid"));
      EXPECT_EQ(catalog_.stores().size(), stored_before);
      EXPECT_NE(logged.find("[ERROR] verify store error " + c.refusal), std::string::npos) << logged;
    }
    for (const std::string& secret : {store.secret_key, wrong_secret, std::string("X-Amz-Signature"),
                                      std::string("X-Amz-Credential")}) {
      EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
    }
    // The test object goes again, and so does its local file.
    EXPECT_TRUE(std::filesystem::is_empty(catalog_.upload_dir()));
  }
  EXPECT_EQ(list_objects(store, user_code_ + "/"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreCheck, ::testing::ValuesIn(STORE_CASES), store_case_name);

}  // namespace
}  // namespace orvel_depot_lib::test
