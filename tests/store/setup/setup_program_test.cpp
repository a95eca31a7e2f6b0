// The first run, a restart and the password gate of the program itself, through its loopback bridge.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <regex>

#include "app/app_folders.h"
#include "platform/log/log.h"
#include "tests/store/setup/setup_fixture.h"
#include "tests/support/file_content.h"
#include "tests/support/headless_program.h"

namespace orvel_depot_lib::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using orvel_depot_lib::testing::read_file;

// The whole answer of a key-gated command while the program holds no key. It is compared as text,
// so the order of the fields and the null data count too.
const std::string LOCKED = R"({"code":"FAIL","msg":"error.object.storage.crypt.decrypt","data":null})";

// One run of the program on a home folder, trusting the test CA.
class Program : public orvel_depot_lib::testing::HeadlessProgram {
 public:
  // `setup_deadline`: the set-up deadline setting in seconds, unset when none.
  explicit Program(const TempDir& home, std::optional<std::string> setup_deadline = std::nullopt)
      : HeadlessProgram(home, {{"ORVEL_DEPOT_CA_FILE", service_text("ca_file")},
                               {"ORVEL_DEPOT_SETUP_DEADLINE", setup_deadline}}) {}
};

// Resolves the folders in the test's own process just as for a program started on `home`. The
// lookup knows the home override only and reports any other variable as unset, so the environment
// of the test run cannot move the result.
AppFolders folders_of(const TempDir& home) {
  return resolve_app_folders([&](std::string_view name) -> std::optional<std::string> {
    if (name == HOME_OVERRIDE_VARIABLE) return home.path().string();
    return std::nullopt;
  });
}
std::filesystem::path catalog_file(const TempDir& home) {
  return std::filesystem::path(folders_of(home).data_dir) / "database" / "data.db";
}

// The bridge's form of setup_args(): the same store and password under camelCase names. The empty
// sync fields mean no sync server; trickled_setup_request() fills them in.
json setup_request() {
  return {{"name", "tester"},      {"password", PASSWORD},        {"lang", "en"},
          {"cacheSize", 512},      {"storeType", 9},              {"storeName", "local s3"},
          {"accessKey", STORE_ACCESS_KEY}, {"secretKey", STORE_SECRET_KEY}, {"region", "us-east-1"},
          {"bucketName", "orvel-test"}, {"endpoint", s3rver_endpoint()}, {"syncUrl", ""},
          {"syncAccessKey", ""},   {"syncSecretKey", ""}};
}
// A second store that differs from the first in name, bucket and secret key. s3rver checks no
// signature, so the other secret passes there. The first test also searches the logs for this
// secret by its literal text, so change both together.
json store_request() {
  return {{"storeType", 9},       {"name", "second"},          {"accessKey", STORE_ACCESS_KEY},
          {"secretKey", "another-secret-key"}, {"region", "us-east-1"}, {"bucketName", "orvel-other"},
          {"endpoint", s3rver_endpoint()}};
}
json language_request(const std::string& setting_id, const std::string& lang) {
  return {{"settingId", setting_id}, {"lang", lang}, {"syncUrl", ""}, {"syncAccessKey", ""}, {"syncSecretKey", ""}};
}

// Every value of one column, read straight from the catalog file.
std::vector<std::string> column(const std::filesystem::path& db, const std::string& sql) {
  // An open or prepare that fails leaves this list empty, which reads the same as a query without
  // rows.
  std::vector<std::string> out;
  sqlite3* handle = nullptr;
  // Read-only without the create flag, so looking at a catalog that is gone cannot bring it into
  // being.
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        // SQL NULL comes back as a null pointer. It becomes an empty string, so the row still
        // counts in the result.
        const auto* text = sqlite3_column_text(stmt, 0);
        out.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
      }
    }
    // Harmless on the null statement of a failed prepare. It must come before the close, which
    // refuses a handle with live statements.
    sqlite3_finalize(stmt);
  }
  // Also runs after a failed open, since SQLite usually hands out a handle even then and it has to
  // be freed.
  sqlite3_close(handle);
  return out;
}

// Checks the number of stores and that each key shows as four hex digits, three asterisks and four
// hex digits, such as 1a2b***9f0e. regex_match wants the whole text to fit, so a plain key fails.
// The ASSERTs end this helper only; the calling test goes on.
void expect_masked_stores(const json& stores, std::size_t count) {
  ASSERT_TRUE(stores.is_array());
  ASSERT_EQ(stores.size(), count);
  const std::regex masked("[0-9a-f]{4}\\*\\*\\*[0-9a-f]{4}");
  for (const auto& s : stores) {
    EXPECT_TRUE(std::regex_match(s["access_key"].get<std::string>(), masked)) << s.dump();
    EXPECT_TRUE(std::regex_match(s["secret_key"].get<std::string>(), masked)) << s.dump();
  }
}

// Two runs on one home folder. The first sets up and changes the language, the second finds those
// values again behind the password, and the files are inspected once both have ended.
TEST(SetupThroughTheBridge, FirstRunThenRestartBehindThePassword) {
  TempDir home;
  const AppFolders folders = folders_of(home);
  const std::filesystem::path log_file = std::filesystem::path(folders.log_dir) / log::LOG_FILE_NAME;
  // Gathers the output and the log file of both runs for the search for secrets at the end.
  std::string logged;
  std::string setting_id;

  {
    Program run(home);
    // True before any password exists as well: it tells that no key is held, not that a password
    // was set.
    EXPECT_EQ(run.data("need_password"), true);
    EXPECT_EQ(run.data("query_base_settings")["setting_id"], "");
    // Locked: what changes state is refused, what only reads still answers.
    EXPECT_EQ(run.call("add_store_info", store_request()), LOCKED);
    EXPECT_EQ(run.call("modify_base_settings", language_request("1", "fr")), LOCKED);
    EXPECT_EQ(run.call("query_store"), R"({"code":"FAIL","msg":"error.store.not.exists","data":null})");

    const json store_id = run.data("app_setup", setup_request());
    ASSERT_TRUE(store_id.is_string());
    // 26 characters from an alphabet without I, L, O and U, the text form of a ULID.
    EXPECT_TRUE(std::regex_match(store_id.get<std::string>(), std::regex("[0-9A-HJKMNP-TV-Z]{26}")));
    // Set-up unlocks the run it happens in; validate_password is needed only after a restart.
    EXPECT_EQ(run.data("need_password"), false);
    const json base = run.data("query_base_settings");
    setting_id = base["setting_id"];
    EXPECT_TRUE(std::regex_match(setting_id, std::regex("[0-9]{13}"))) << base.dump();
    EXPECT_EQ(base["name"], "tester");
    EXPECT_EQ(base["lang"], "en");
    EXPECT_EQ(base["cache_size"], 512);
    const json stores = run.data("query_store");
    expect_masked_stores(stores, 1);
    EXPECT_EQ(stores[0]["id"], store_id);
    // The second run reads this language back, which shows that the change reached the disk and
    // not just the memory of this process.
    EXPECT_EQ(run.data("modify_base_settings", language_request(setting_id, "zh")), "OK");
    EXPECT_EQ(run.call("app_setup", setup_request()),
              R"({"code":"FAIL","msg":"error.store.already.exists","data":null})");
    // Stopped before the log file is read, so that the lines written on the way out are searched
    // too.
    logged = run.stop();
    logged += read_file(log_file);
  }
  {
    Program run(home);
    // The key lives in the process only, so a finished set-up starts locked again.
    EXPECT_EQ(run.data("need_password"), true);
    EXPECT_EQ(run.call("add_store_info", store_request()), LOCKED);
    EXPECT_EQ(run.data("query_base_settings")["lang"], "zh");
    EXPECT_EQ(run.call("validate_password", {{"password", "Not_the_password1"}}),
              R"({"code":"FAIL","msg":"settings.error.password.incorrect","data":null})");
    // A wrong password must leave the lock as it was.
    EXPECT_EQ(run.data("need_password"), true);
    EXPECT_EQ(run.data("validate_password", {{"password", PASSWORD}}), true);
    EXPECT_EQ(run.data("need_password"), false);
    expect_masked_stores(run.data("query_store"), 1);
    EXPECT_TRUE(run.data("add_store_info", store_request()).is_string());
    expect_masked_stores(run.data("query_store"), 2);
    logged += run.stop();
    logged += read_file(log_file);
  }

  const std::filesystem::path db = std::filesystem::path(folders.data_dir) / "database" / "data.db";
  const auto checks = column(db, "select password from user_settings");
  // One row only: the refused second set-up and the restart added none.
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_TRUE(std::regex_match(checks[0], std::regex("[0-9a-f]{194}"))) << checks[0];
  EXPECT_EQ(column(db, "select id from settings"), std::vector<std::string>{setting_id});

  // Proves that the log was captured at all. On an empty text each search below would pass without
  // showing anything.
  ASSERT_NE(logged.find("app_setup"), std::string::npos);
  // Besides the plain secrets this covers the stored password check and the marks of a signed
  // store URL. In such a URL the access key is followed by a slash, hence "S3RVER/".
  const std::string never_logged[] = {PASSWORD, STORE_SECRET_KEY, "another-secret-key", checks[0],
                                      "S3RVER/", "X-Amz-Signature", "X-Amz-Credential"};
  for (const std::string& secret : never_logged) {
    EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
  }
  // Recent pages may still be in the write-ahead log and not in the main file, so both are
  // searched.
  const std::string catalog = read_file(db) + read_file(db.string() + "-wal");
  for (const std::string secret : {PASSWORD, STORE_SECRET_KEY}) {
    EXPECT_EQ(catalog.find(secret), std::string::npos) << secret;
  }
}

// Set-up with a sync server that answers one byte at a time, for ever.
json trickled_setup_request(const TrickleServer& trickle) {
  json request = setup_request();
  request["syncUrl"] = "http://127.0.0.1:" + std::to_string(trickle.port()) + "/api/sync";
  request["syncAccessKey"] = "sync-access";
  request["syncSecretKey"] = "sync-secret";
  return request;
}

// Whether the set-up reached the sync server before its call was `answered`, within 30 s.
bool wait_for_request(const TrickleServer& trickle, const std::atomic<bool>& answered) {
  // 600 rounds of 50 ms make the 30 s. Once the set-up has answered no request can follow, so the
  // wait ends early.
  for (int i = 0; i < 600 && trickle.requests() == 0 && !answered; ++i) std::this_thread::sleep_for(50ms);
  return trickle.requests() > 0;
}

// Two set-ups in a row against a sync server that never finishes its answer. Each must fail at its
// own deadline, and the second must not be held for ever by the first.
TEST(SetupThroughTheBridge, ASlowSyncServerHoldsNoSetUpPastItsDeadline) {
  TempDir home;
  TrickleServer trickle;
  Program program(home, "3");
  const json request = trickled_setup_request(trickle);
  const auto start = std::chrono::steady_clock::now();
  std::optional<std::string> first, second;
  std::atomic<bool> answered{false};
  std::thread holder([&] {
    // Stored before `answered` is set, and read by the test only after the join, so the string
    // itself needs no lock.
    first = program.call_apart("app_setup", request);
    answered = true;
  });
  // A failed check must not leave the thread running: the test would end in std::terminate, and the
  // program it started would hold the test's output open until the run's timeout.
  if (!wait_for_request(trickle, answered)) {
    holder.join();
    FAIL() << "the set-up did not reach the sync server; its answer: " << first.value_or("none");
  }
  // Started only once the first set-up has reached the sync server, so it is sure to arrive while
  // that one is still busy.
  std::thread waiter([&] { second = program.call_apart("app_setup", request); });  // waits on the first
  holder.join();
  waiter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);  // two deadlines of 3 s, with room to spare
  for (const auto& answer : {first, second}) {
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(json::parse(*answer)["code"], "FAIL") << *answer;
  }
  EXPECT_EQ(program.data("need_password"), true);  // still locked, and still answering
}

// Sends SIGTERM while a set-up hangs on the sync server, and wants an orderly exit long before the
// deadline would free the call.
TEST(SetupThroughTheBridge, ShutdownEndsASetUpStuckOnASlowSyncServer) {
  TempDir home;
  TrickleServer trickle;
  Program program(home);  // the default deadline, far longer than this test
  std::atomic<bool> answered{false};
  std::thread caller([&] {
    (void)program.call_apart("app_setup", trickled_setup_request(trickle));
    answered = true;
  });
  if (!wait_for_request(trickle, answered)) {
    // Killed before the join: the caller waits for the program's answer, which could otherwise
    // take as long as the default deadline.
    program.child().stop(SIGKILL);
    caller.join();
    FAIL() << "the set-up did not reach the sync server";
  }
  const auto start = std::chrono::steady_clock::now();
  // EXPECT, not ASSERT: the caller's thread must be joined below whatever happens.
  EXPECT_EQ(::kill(program.child().pid(), SIGTERM), 0);
  while (program.child().running() && std::chrono::steady_clock::now() - start < 10s) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(program.child().running()) << "SIGTERM did not end the program within 10 s";
  // The status must be 0, that of a program that left in good order on SIGTERM.
  EXPECT_EQ(program.child().stop(SIGKILL), std::optional<int>(0));
  caller.join();
}

// A first-run set-up whose store check stalls: its key is not yet the program's, so key-gated commands
// stay refused, and after the set-up fails nothing sealed under that key is left.
TEST(SetupThroughTheBridge, KeyGatedCommandsWaitForTheSetUpToSucceed) {
  TempDir home;
  // Guards `stalled`, set by the server's handler, and `released`, set by the test. The one
  // condition variable carries both signals, so each wait tests its own flag.
  std::mutex mutex;
  std::condition_variable changed;
  bool stalled = false, released = false;
  LocalServer store(
      [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(mutex);
        stalled = true;
        changed.notify_all();
        // The wait gives up the mutex while it blocks, or release() could never take it.
        // `released` stays true, so later requests pass straight through to the 403.
        changed.wait(lock, [&] { return released; });
        res.status = 403;
      },
      service_text("local_cert"), service_text("local_key"));
  const auto release = [&] {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  };
  // Released before the server goes, whatever happens below.
  const std::unique_ptr<void, std::function<void(void*)>> releaser(&store, [&](void*) { release(); });

  Program run(home);
  json request = setup_request();
  request["endpoint"] = "127.0.0.1:" + std::to_string(store.port());
  std::string setup_answer;
  std::thread setup([&] { setup_answer = run.call("app_setup", request); });
  {
    // The lock must end with this block, because release() below takes the same mutex and would
    // otherwise block for ever.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return stalled; })) << "the store check never came";
  }
  EXPECT_EQ(run.call("add_store_info", store_request()), LOCKED);
  EXPECT_EQ(run.call("modify_base_settings", language_request("1", "fr")), LOCKED);
  release();
  setup.join();
  EXPECT_EQ(setup_answer, R"({"code":"FAIL","msg":"error.object.storage.invalid","data":null})");
  // The failed set-up leaves the program as locked as before it, and the command may not pick up
  // the key that was tried.
  EXPECT_EQ(run.call("add_store_info", store_request()), LOCKED);
  EXPECT_EQ(run.data("query_base_settings")["setting_id"], "");
  run.stop();
  EXPECT_TRUE(column(catalog_file(home), "select id from store_info").empty());
  EXPECT_TRUE(column(catalog_file(home), "select id from settings").empty());
}

// The catalog deleted under the running program: what needs it fails, nothing reports success, and no
// new, empty catalog appears in its place.
TEST(SetupThroughTheBridge, ADeletedCatalogAnswersErrorsAndIsNotCreatedAgain) {
  TempDir home;
  Program run(home);
  EXPECT_EQ(run.data("query_base_settings")["setting_id"], "");  // the catalog is ready
  const std::filesystem::path db = catalog_file(home);
  ASSERT_TRUE(std::filesystem::exists(db));
  // Removing a file that does not exist is no error here, so it does not matter whether the two
  // side files are present.
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db.string() + suffix);

  // Repeated because a first call that fails could still leave an empty catalog for the next one
  // to find.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(run.call("app_setup", setup_request()), R"({"code":"FAIL","msg":"error.db","data":null})");
    EXPECT_EQ(run.call("query_store"), R"({"code":"FAIL","msg":"error.db","data":null})");
  }
  EXPECT_EQ(run.data("need_password"), true);
  run.stop();
  // Checked after the stop, so that the shutdown cannot have written the file anew either.
  EXPECT_FALSE(std::filesystem::exists(db));
}

}  // namespace
}  // namespace orvel_depot_lib::test
