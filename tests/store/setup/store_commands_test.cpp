/*
 * Calls the store commands directly, without the bridge, and checks both the answer and the row
 * left in the catalog. The fixture creates the base settings first, so its tests start with the
 * key held and no store saved. Stores that should be accepted are asked for at s3rver; a local
 * server stands in where a refusal or a count of requests is wanted. An added store passes the
 * payload check, then the store check, and is written last, and the tests pin what a refusal at
 * each stage leaves behind. The last test works on a bare locked catalog instead.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <regex>

#include "app/settings/base_settings.h"
#include "app/settings/credentials.h"
#include "app/settings/settings_api.h"
#include "app/settings/store_service.h"
#include "tests/store/setup/setup_fixture.h"

namespace orvel_depot_lib::settings {
namespace {

using test::answer;
using test::fail_text;
using test::LocalServer;
using test::LogCapture;
using test::service_text;
using test::store_args;

// A modify answers this whether it wrote something or found nothing to change, so the tests
// compare the stored rows as well.
const std::string OK = R"({"code":"SUCCESS","msg":null,"data":"OK"})";

// Builds what a client sends back when the user edits nothing: the listed values, with both keys
// still masked. The list gives the type as text, so "9" becomes 9 here.
ModifyStoreInfoArgs modify_args(const std::string& id, const serial::StoreInfoResponse& shown) {
  return {id, std::stoi(shown.store_type), shown.name, shown.access_key, shown.secret_key, shown.region,
          shown.bucket_name, shown.endpoint};
}

// A set-up catalog (unlocked, with a user code) and no store yet.
class StoreCommands : public ::testing::Test {
 protected:
  // Leaves the process unlocked, as add_store_info needs the key. GoogleTest skips the test body
  // when an ASSERT fails in here.
  void SetUp() override {
    model::SetupPayload p;
    p.name = "tester";
    p.password = test::PASSWORD;
    ASSERT_TRUE(create_base_settings(ctx(), p));
  }
  AppContext& ctx() { return catalog_.ctx(); }
  // Returns the new store's id, or an empty string after recording a failure.
  std::string add(const StoreInfoArgs& a) {
    const auto j = answer(add_store_info(ctx(), a));
    EXPECT_EQ(j["code"], "SUCCESS") << j.dump();
    return j["data"].is_string() ? j["data"].get<std::string>() : "";
  }
  // A store as the client sees it, with masked keys; row() gives the same store as saved. The
  // bound is tested again because EXPECT does not stop the function.
  serial::StoreInfoResponse shown(std::size_t i = 0) {
    auto list = query_store_info(ctx());
    EXPECT_TRUE(list && list->size() > i);
    return list && list->size() > i ? (*list)[i] : serial::StoreInfoResponse{};
  }
  serial::StoreInfo row(std::size_t i = 0) { return catalog_.stores().at(i); }
  // Opens the sealed keys of a row with the key the process holds, to compare them with the plain
  // values.
  gfile::StoreAccess opened(const serial::StoreInfo& r) {
    auto access = open_store_keys(ctx(), *gfile::store_parameter_from_row(r));
    EXPECT_TRUE(access);
    return access ? *access : gfile::StoreAccess{};
  }

  test::SetupCatalog catalog_;
};

TEST_F(StoreCommands, AnInvalidPayloadIsRefusedBeforeTheStoreIsAsked) {
  std::atomic<int> requests = 0;
  // Would accept whatever it is asked, so a payload that slipped past the checks would show up in
  // `requests`.
  LocalServer store([&](const auto&, auto& res) { ++requests; res.status = 200; }, service_text("local_cert"),
                    service_text("local_key"));
  // `change` spoils arguments that are otherwise valid; `lines` are the message lines expected for
  // it, in any order.
  struct Case {
    std::function<void(StoreInfoArgs&)> change;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {[](auto& a) { a.access_key = "AK.1"; }, {"access_key: settings.store.info.secret_key.invalid"}},
      {[](auto& a) { a.access_key = ""; }, {"access_key: settings.store.info.secret_key.invalid"}},
      {[](auto& a) { a.region = ""; }, {"region: settings.store.info.region.invalid"}},
      {[](auto& a) { a.region = "us east"; }, {"region: settings.store.info.region.invalid"}},
      {[](auto& a) { a.bucket_name = "a.b"; }, {"bucket_name: settings.store.info.bucket_name.invalid"}},
      {[](auto& a) { a.secret_key = std::string(65, 's'); }, {"__all__: settings.error.secret_key.invalid"}},
      {[](auto& a) {
         // Three bad fields at once: the answer must name each of them, not stop at the first.
         a.access_key = "a/b";
         a.region = "";
         a.bucket_name = "";
       },
       {"access_key: settings.store.info.secret_key.invalid", "region: settings.store.info.region.invalid",
        "bucket_name: settings.store.info.bucket_name.invalid"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.front());
    // A fresh capture for each case, so a line logged by an earlier one cannot satisfy the checks.
    LogCapture log;
    StoreInfoArgs a = store_args("127.0.0.1:" + std::to_string(store.port()));
    c.change(a);
    const auto j = answer(add_store_info(ctx(), a));
    EXPECT_EQ(j["code"], "FAIL");
    std::vector<std::string> lines;
    std::stringstream msg(j["msg"].get<std::string>());
    for (std::string line; std::getline(msg, line);) lines.push_back(line);
    // Both sides are sorted, since the order of the lines is not part of what is promised.
    std::sort(lines.begin(), lines.end());
    auto expected = c.lines;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
    EXPECT_NE(log.text().find("[ERROR] add store info failed ValidationErrors {"), std::string::npos);
    EXPECT_EQ(log.text().find(a.secret_key), std::string::npos);

    // No store has the id "any", yet the answer is the same validation text: the payload is
    // checked before the store is looked up.
    ModifyStoreInfoArgs m{"any", a.store_type, a.name, a.access_key, a.secret_key, a.region, a.bucket_name,
                          a.endpoint};
    EXPECT_EQ(answer(modify_store_info(ctx(), m))["msg"], j["msg"]);
    EXPECT_NE(log.text().find("[ERROR] modify store info failed ValidationErrors {"), std::string::npos);
  }
  // 64 bytes of secret key pass, and so does an empty one: the store decides.
  for (const std::string& secret : {std::string(64, 's'), std::string()}) {
    // These go to s3rver, not to the counting server, so `requests` stays 0 while two rows are
    // saved. 64 is the longest secret allowed; the case above fails with 65.
    StoreInfoArgs a = store_args();
    a.secret_key = secret;
    EXPECT_EQ(answer(add_store_info(ctx(), a))["code"], "SUCCESS");
  }
  EXPECT_EQ(requests, 0);
  EXPECT_EQ(catalog_.stores().size(), 2u);
}

TEST_F(StoreCommands, AddListsWithMaskedKeysAndRefusedStoresAreNotSaved) {
  EXPECT_EQ(query_store(ctx()).to_json(), fail_text("error.store.not.exists"));
  LocalServer forbidden([](const auto&, auto& res) { res.status = 403; }, service_text("local_cert"),
                        service_text("local_key"));
  LogCapture log;
  EXPECT_EQ(add_store_info(ctx(), store_args("127.0.0.1:" + std::to_string(forbidden.port()))).to_json(),
            fail_text("error.object.storage.invalid"));
  // The address is that of the working s3rver, so the scheme in front of it is the only cause of
  // the refusal.
  EXPECT_EQ(add_store_info(ctx(), store_args("http://" + test::s3rver_endpoint())).to_json(),
            fail_text("error.object.storage.invalid"));
  EXPECT_TRUE(catalog_.stores().empty());

  // The same arguments twice: duplicates are allowed, get ids of their own and are listed in the
  // order they were added.
  const std::string first = add(store_args());
  const std::string second = add(store_args());
  EXPECT_NE(first, second);
  // ordered_json keeps the fields as sent, which the check of their order below needs; plain json
  // would sort them by name.
  const auto listed = nlohmann::ordered_json::parse(query_store(ctx()).to_json());
  ASSERT_EQ(listed["data"].size(), 2u);
  const auto& item = listed["data"][0];
  EXPECT_EQ(item["id"], first);
  EXPECT_EQ(listed["data"][1]["id"], second);
  EXPECT_EQ(item["store_type"], "9");
  const std::string stored_access = *row().access_key;
  // The sealed key is 16 bytes longer than the plain one and stored as hex: "S3RVER" gives 2 * (6
  // + 16) = 44 digits.
  EXPECT_EQ(stored_access.size(), 2 * (std::string(test::STORE_ACCESS_KEY).size() + 16));
  // The mask is cut from the sealed text, so it shows no character of the real key.
  EXPECT_EQ(item["access_key"], stored_access.substr(0, 4) + "***" + stored_access.substr(stored_access.size() - 4));
  EXPECT_TRUE(std::regex_match(item["secret_key"].get<std::string>(), std::regex("[0-9a-f]{4}\\*\\*\\*[0-9a-f]{4}")));
  EXPECT_EQ(std::vector<std::string>({"id", "store_type", "name", "access_key", "secret_key", "region", "bucket_name",
                                      "endpoint"}),
            [&] {
              std::vector<std::string> keys;
              for (auto it = item.begin(); it != item.end(); ++it) keys.push_back(it.key());
              return keys;
            }());
  EXPECT_EQ(listed.dump().find(test::STORE_SECRET_KEY), std::string::npos);
  EXPECT_EQ(log.text().find(test::STORE_SECRET_KEY), std::string::npos);
}

// One store taken through a chain of changes. `m` and the snapshots carry over from step to step,
// so the steps cannot be reordered on their own.
TEST_F(StoreCommands, ModifyKeepsMaskedKeysAndSavesEveryChangedField) {
  const std::string id = add(store_args());
  const serial::StoreInfoResponse listed = shown();
  const serial::StoreInfo before = row();

  // Nothing changed: no write, no new mtime.
  EXPECT_EQ(modify_store_info(ctx(), modify_args(id, listed)).to_json(), OK);
  EXPECT_EQ(serial::debug_text(row()), serial::debug_text(before));

  // Masked keys and a new name and type only: the keys go nowhere new, so no store check.
  ModifyStoreInfoArgs m = modify_args(id, listed);
  m.store_type = 3;
  m.name = "renamed";
  // The new mtime must be strictly greater than the old one, so the clock has to move on first.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(modify_store_info(ctx(), m).to_json(), OK);
  const serial::StoreInfo renamed = row();
  EXPECT_EQ(renamed.type_id, 3);
  EXPECT_EQ(renamed.name, "renamed");
  EXPECT_GT(*renamed.mtime, *before.mtime);
  EXPECT_EQ(renamed.ctime, before.ctime);

  // Masked keys and a new endpoint: the stored keys must pass the store check there first. A refusal
  // answers FAIL and saves nothing.
  std::atomic<int> requests = 0;
  std::string credential;
  LocalServer elsewhere(
      [&](const httplib::Request& req, httplib::Response& res) {
        // Keeps the credential of the first request only. It must start with the plain access key
        // and a slash, which shows that the stored key was opened for the check and the masked
        // text was not sent.
        if (requests++ == 0) credential = req.get_param_value("X-Amz-Credential");
        res.status = 403;
      },
      service_text("local_cert"), service_text("local_key"));
  m.endpoint = "127.0.0.1:" + std::to_string(elsewhere.port());
  EXPECT_EQ(modify_store_info(ctx(), m).to_json(), fail_text("error.object.storage.invalid"));
  EXPECT_GE(requests, 1);
  EXPECT_EQ(credential.rfind(std::string(test::STORE_ACCESS_KEY) + "/", 0), 0u) << credential;
  EXPECT_EQ(serial::debug_text(row()), serial::debug_text(renamed));

  // A new region and bucket on a store that takes the stored keys: every value saved, the keys and their
  // nonce untouched.
  m.endpoint = test::s3rver_endpoint();
  m.region = "eu-west-1";
  m.bucket_name = "orvel-other";
  EXPECT_EQ(modify_store_info(ctx(), m).to_json(), OK);
  const serial::StoreInfo changed = row();
  EXPECT_EQ(changed.region, "eu-west-1");
  EXPECT_EQ(changed.bucket_name, "orvel-other");
  EXPECT_EQ(changed.endpoint, m.endpoint);
  EXPECT_EQ(changed.access_key, before.access_key);
  EXPECT_EQ(changed.secret_key, before.secret_key);
  EXPECT_EQ(changed.nonce, before.nonce);

  // New keys go through the store check first: refused there, nothing changes.
  m.endpoint = "127.0.0.1:" + std::to_string(elsewhere.port());
  m.access_key = test::STORE_ACCESS_KEY;
  m.secret_key = "new-secret-value";
  // This server has already counted the earlier refusal, so only a rise above this number proves a
  // new check.
  const int before_new_keys = requests;
  EXPECT_EQ(modify_store_info(ctx(), m).to_json(), fail_text("error.object.storage.invalid"));
  EXPECT_GT(requests, before_new_keys);
  EXPECT_EQ(serial::debug_text(row()), serial::debug_text(changed));

  // Accepted: a new nonce and both keys sealed anew under it.
  m.region = "us-east-1";
  m.bucket_name = "orvel-test";
  m.endpoint = test::s3rver_endpoint();
  EXPECT_EQ(modify_store_info(ctx(), m).to_json(), OK);
  const serial::StoreInfo rekeyed = row();
  EXPECT_NE(rekeyed.nonce, changed.nonce);
  EXPECT_EQ(opened(rekeyed).secret_key, "new-secret-value");
  EXPECT_EQ(opened(rekeyed).access_key, test::STORE_ACCESS_KEY);
  // Passed and refused store checks alike must leave no file in the upload folder.
  EXPECT_TRUE(std::filesystem::is_empty(catalog_.upload_dir()));
}

// Masked keys mean "keep the stored ones" only as a pair. With one new key beside one masked text
// the whole change is refused.
TEST_F(StoreCommands, ModifyNeverStoresAMaskedTextAsAKey) {
  const std::string id = add(store_args());
  const serial::StoreInfoResponse listed = shown();
  const serial::StoreInfo before = row();
  // s3rver takes any secret key, so only the command itself can refuse half-masked keys.
  for (const auto& [access, secret] : {std::pair{std::string(test::STORE_ACCESS_KEY), listed.secret_key},
                                       std::pair{listed.access_key, std::string("a-new-secret")}}) {
    ModifyStoreInfoArgs m = modify_args(id, listed);
    m.access_key = access;
    m.secret_key = secret;
    EXPECT_EQ(modify_store_info(ctx(), m).to_json(), fail_text("error.object.storage.invalid"));
    EXPECT_EQ(serial::debug_text(row()), serial::debug_text(before));
  }
}

TEST_F(StoreCommands, ModifyErrorsByCause) {
  const std::string id = add(store_args());
  const serial::StoreInfoResponse listed = shown();
  // The rest of the payload is valid, so the unknown id alone decides the answer.
  EXPECT_EQ(modify_store_info(ctx(), modify_args("01HNOSUCHSTORE000000000000", listed)).to_json(),
            fail_text("error.store.not.exists"));

  // The store check cannot start: the command fails, nothing is written.
  const serial::StoreInfo before = row();
  // The store check works in this folder; with it gone the command fails with an I/O error before
  // any verdict on the store.
  std::filesystem::remove_all(catalog_.upload_dir());
  ModifyStoreInfoArgs m = modify_args(id, listed);
  // New keys force a store check. With the masked keys and nothing else changed the command would
  // answer OK without one.
  m.access_key = test::STORE_ACCESS_KEY;
  m.secret_key = "new-secret-value";
  EXPECT_EQ(modify_store_info(ctx(), m).to_json(), fail_text("error.io.error"));
  EXPECT_EQ(add_store_info(ctx(), store_args()).to_json(), fail_text("error.io.error"));
  EXPECT_EQ(serial::debug_text(row()), serial::debug_text(before));
  EXPECT_EQ(catalog_.stores().size(), 1u);

  // A failing read answers the database's own text.
  ASSERT_TRUE(ctx().db.exec("drop table store_info"));
  // The same missing table is reported in two ways: modify passes on the database's text, which
  // names the table, while query_store answers the general error.db.
  const auto j = answer(modify_store_info(ctx(), modify_args(id, listed)));
  EXPECT_EQ(j["code"], "FAIL");
  EXPECT_NE(j["msg"].get<std::string>().find("store_info"), std::string::npos) << j.dump();
  EXPECT_EQ(query_store(ctx()).to_json(), fail_text("error.db"));
}

// No base settings are created here, so the process holds no key. Both the check and the insert
// must refuse by themselves, whichever of them is called.
TEST(StoreCheck, ALockedProcessNeverReachesTheStore) {
  test::SetupCatalog catalog;
  std::atomic<int> requests = 0;
  LocalServer store([&](const auto&, auto& res) { ++requests; res.status = 200; }, service_text("local_cert"),
                    service_text("local_key"));
  model::StoreInfoPayload p{9, "s", "AK", "SK", "us-east-1", "orvel-test",
                            "127.0.0.1:" + std::to_string(store.port())};
  auto verdict = verify_store(catalog.ctx(), p);
  ASSERT_FALSE(verdict);
  EXPECT_EQ(verdict.error().key(), "error.object.storage.crypt.decrypt");
  EXPECT_EQ(requests, 0);
  // The refusal comes before the check puts anything into its folder.
  EXPECT_TRUE(std::filesystem::is_empty(catalog.upload_dir()));
  auto inserted = insert_store_info(catalog.ctx(), nullptr, p);
  ASSERT_FALSE(inserted);
  EXPECT_EQ(inserted.error().key(), "error.object.storage.crypt.decrypt");
  EXPECT_TRUE(catalog.stores().empty());
}

}  // namespace
}  // namespace orvel_depot_lib::settings
