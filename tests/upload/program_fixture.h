// The headless program on a test home, talked to through its bridge: first-run set-up on s3rver,
// commands, a kill and a restart on the same home, and reads of its catalog file and its bucket.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_folders.h"
#include "app/gfile/chunk_cipher.h"
#include "core/crypt_util.h"
#include "tests/store/setup/setup_fixture.h"
#include "tests/support/catalog_file.h"
#include "tests/support/child_process.h"
#include "tests/support/eventually.h"
#include "tests/upload/upload_fixture.h"

namespace orvel_depot_lib::test {

using namespace std::chrono_literals;

inline const std::string PROGRAM = std::string(ORVEL_BINARY_DIR) + "/orvel-depot";

// One run of `orvel-depot --headless` on `home`, with the soft open-files limit it is given, if any.
class ProgramRun {
 public:
  explicit ProgramRun(const TempDir& home, std::optional<unsigned> open_files_soft_limit = std::nullopt)
      : child_(open_files_soft_limit ? testing::with_open_files_soft_limit({PROGRAM, "--headless"}, *open_files_soft_limit)
                                     : std::vector<std::string>{PROGRAM, "--headless"},
               {{"ORVEL_DEPOT_HOME", home.path().string()},
                                         {"ORVEL_DEPOT_CA_FILE", service_text("ca_file")},
                                         {"ASAN_OPTIONS", "detect_leaks=0"}}) {
    const std::regex form(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))");
    const auto line = child_.read_line_matching(form, 60s);
    std::smatch m;
    if (!line || !std::regex_match(*line, m, form)) {
      ADD_FAILURE() << "the program printed no bridge address";
      return;
    }
    child_.keep_reading();
    port_ = std::stoi(m[1]);
    token_ = m[2];
  }

  // The raw reply of a command call.
  httplib::Result post(const std::string& cmd, const nlohmann::json& args) {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(120, 0);
    client.set_default_headers({{"X-Orvel-Token", token_}});
    return client.Post("/__ovd/ipc", nlohmann::json{{"cmd", cmd}, {"args", args}}.dump(), "application/json");
  }
  // The answer's JSON (null when the bridge did not answer 200).
  nlohmann::json call(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object()) {
    auto r = post(cmd, args);
    EXPECT_TRUE(r && r->status == 200) << cmd << ": " << (r ? r->body : "no answer");
    if (!r || r->status != 200) return nlohmann::json();
    return nlohmann::json::parse(r->body, nullptr, false);
  }
  // The data of a command that must succeed.
  nlohmann::json data(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object()) {
    const nlohmann::json answer = call(cmd, args);
    EXPECT_EQ(answer.value("code", ""), "SUCCESS") << cmd << ": " << answer.dump();
    return answer.value("data", nlohmann::json());
  }
  std::string output() const { return child_.output(); }
  int port() const { return port_; }
  const std::string& token() const { return token_; }
  void kill() { child_.stop(SIGKILL); }
  void stop() { EXPECT_EQ(child_.stop(SIGTERM), std::optional<int>(0)); }

 private:
  testing::ChildProcess child_;
  int port_ = 0;
  std::string token_;
};

inline nlohmann::json setup_request() {
  return {{"name", "tester"},      {"password", PASSWORD},        {"lang", "en"},
          {"cacheSize", 512},      {"storeType", 9},              {"storeName", "local s3"},
          {"accessKey", STORE_ACCESS_KEY}, {"secretKey", STORE_SECRET_KEY}, {"region", "us-east-1"},
          {"bucketName", "orvel-test"}, {"endpoint", s3rver_endpoint()}, {"syncUrl", ""},
          {"syncAccessKey", ""},   {"syncSecretKey", ""}};
}

using orvel_depot_lib::testing::CatalogFile;
using orvel_depot_lib::testing::eventually;

// The bucket of a program's user code, and its chunk objects opened with the key of PASSWORD.
class ProgramBucket {
 public:
  ProgramBucket(std::string user_code, const std::string& salt) : user_code_(std::move(user_code)) {
    trust_test_ca();
    auto key = crypt_util::derive_main_key(PASSWORD, salt);
    EXPECT_TRUE(key && key->size() == key_.size());
    if (key) std::copy(key->begin(), key->end(), key_.begin());
  }
  std::optional<std::string> object(const std::string& key) { return s3rver_object(user_code_, key); }
  // The keys of the objects whose key starts with `prefix` (the user code left out).
  std::vector<std::string> keys(const std::string& prefix = "") { return s3rver_keys(user_code_, prefix); }
  // The main key as the chunk cipher takes it.
  const gfile::ChunkKey& chunk_key() const { return key_; }
  // The opened content of chunks 0 … chunks − 1, or a marker of the first chunk that is missing or does
  // not open; `sizes_ok` turns false when a chunk object is not its plain size + 16 per segment.
  std::string opened(const std::string& object_key, const std::string& nonce, std::uint64_t chunks, bool& sizes_ok) {
    std::string out;
    const auto prefix = gfile::parse_nonce_prefix(nonce);
    if (!prefix) return "<bad nonce>";
    for (std::uint64_t i = 0; i < chunks; ++i) {
      auto sealed = object(object_key + "/" + std::to_string(i));
      if (!sealed) return out + "<missing " + std::to_string(i) + ">";
      Bytes plain;
      if (!gfile::open_chunk(key_, gfile::chunk_stream_prefix(*prefix, i), as_bytes(*sealed), 16384, plain)) {
        return out + "<unopenable " + std::to_string(i) + ">";
      }
      if (sealed->size() != gfile::sealed_chunk_len(plain.size(), 16384)) sizes_ok = false;
      out += as_text(plain);
    }
    return out;
  }

 private:
  std::string user_code_;
  gfile::ChunkKey key_{};
};

// Whether `table` holds `count` tasks, every one done.
inline bool all_done(const CatalogFile& catalog, const std::string& table, std::size_t count) {
  const auto rows = catalog.rows("select status from " + table);
  return rows.size() == count && std::all_of(rows.begin(), rows.end(), [](auto& r) { return r[0] == "1"; });
}

// A test of the program on a fresh home whose first run is set up on s3rver: the run, its catalog file,
// its bucket, and a folder for the sources it uploads.
class SetUpProgram : public ::testing::Test {
 protected:
  void SetUp() override { set_up(setup_request()); }

  // The first run, set up with `request`.
  void set_up(const nlohmann::json& request) {
    run_ = std::make_unique<ProgramRun>(home_, open_files_soft_limit_);
    const nlohmann::json answer = run_->call("app_setup", request);
    ASSERT_EQ(answer.value("code", ""), "SUCCESS");
    ASSERT_FALSE(answer.value("data", "").empty()) << "no store id";
    auto settings = catalog_.rows("select user_code, nonce from settings");
    ASSERT_EQ(settings.size(), 1u);
    bucket_ = std::make_unique<ProgramBucket>(settings[0][0], settings[0][1]);
  }
  // A new run on the same home, unlocked.
  void restart() {
    run_ = std::make_unique<ProgramRun>(home_);
    ASSERT_EQ(run_->call("validate_password", {{"password", PASSWORD}}).value("data", nlohmann::json()),
              nlohmann::json(true));
  }
  // A new encrypted folder `name` in folder `pid`: its id ("" when it was not made).
  std::string folder(const std::string& pid, const std::string& name) {
    const nlohmann::json id = run_->data("create_dir", {{"pid", pid},
                                                        {"name", name},
                                                        {"isEncrypt", true},
                                                        {"storeId", catalog_.scalar("select id from store_info")}});
    return id.is_string() ? id.get<std::string>() : std::string();
  }
  // The id of the trash entry of file `file_id` ("" when there is none).
  std::string trash_id_of(const std::string& file_id) {
    return catalog_.scalar("select id from file_to_delete where file_id = '" + file_id + "'");
  }
  // Queues `size` pseudo-random bytes as `name` into folder `pid`; the new file's id (a test's sizes tell
  // its files apart).
  std::string start_upload(const std::string& name, std::uint64_t size, const std::string& pid = "0") {
    const auto path = sources_.path() / name;
    write_file(path, random_content(size, static_cast<unsigned>(size % 1000 + 1)));
    EXPECT_EQ(
        run_->call("upload_files", {{"filePaths", {path.string()}}, {"toFolderId", pid}}).value("code", ""),
        "SUCCESS");
    return catalog_.scalar("select id from file_info where size = " + std::to_string(size));
  }
  bool upload_done(const std::string& id) {
    return catalog_.scalar("select status from file_upload_task where file_id = '" + id + "'") == "1";
  }
  // start_upload, and a wait of at most `wait` for the upload to be done: the file's id, "" when it was not
  // done in time.
  std::string upload(const std::string& name, std::uint64_t size, std::chrono::milliseconds wait,
                     const std::string& pid = "0") {
    const std::string id = start_upload(name, size, pid);
    const bool done = eventually([&] { return upload_done(id); }, wait);
    EXPECT_TRUE(done) << name;
    return done ? id : "";
  }
  std::string object_key_of(const std::string& id) {
    return catalog_.scalar("select object_key from file_info where id = '" + id + "'");
  }
  // The paths below the home whose name holds ".tmp-" (the temporary of a write that did not end) or one
  // of `names`.
  std::vector<std::string> local_leftovers(const std::set<std::string>& names = {}) const {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(home_.path(), ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      const std::string file = it->path().filename().string();
      bool named = file.find(".tmp-") != std::string::npos;
      for (const auto& name : names) named = named || file.find(name) != std::string::npos;
      if (named) found.push_back(it->path().string());
    }
    return found;
  }

  // The soft open-files limit the program starts with (the test's own when none).
  std::optional<unsigned> open_files_soft_limit_;
  TempDir home_;
  TempDir sources_;
  CatalogFile catalog_{home_};
  std::unique_ptr<ProgramRun> run_;
  std::unique_ptr<ProgramBucket> bucket_;
};

// The folders of the program run with ORVEL_DEPOT_HOME = `home`.
inline AppFolders app_folders_of(const TempDir& home) {
  const std::string path = home.path().string();
  return resolve_app_folders([&](std::string_view name) -> std::optional<std::string> {
    if (name == HOME_OVERRIDE_VARIABLE) return path;
    return std::nullopt;
  });
}
// The download root of the program run with ORVEL_DEPOT_HOME = `home`.
inline std::filesystem::path download_root_of(const TempDir& home) {
  return app_folders_of(home).download_dir;
}

}  // namespace orvel_depot_lib::test
