// The demo (scripts/demo) as a new user meets it, without a display: it ends its output with the store
// values and the address, the program's own records going to the log file in the demo folder; and a
// second run on the same demo folder reaches the store of the first, where a file uploaded in the first
// run is read back bit-exact.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/gfile/tables/task_table.h"
#include "tests/support/catalog_file.h"
#include "tests/support/child_process.h"
#include "tests/support/eventually.h"
#include "tests/support/file_content.h"
#include "tests/support/temp_dir.h"

namespace orvel_depot_lib::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string DEMO = std::string(ORVEL_SOURCE_DIR) + "/scripts/demo";
const std::string PROGRAM = std::string(ORVEL_BINARY_DIR) + "/orvel-depot";
constexpr const char* PASSWORD = "Demo_pw.42";
const std::regex ADDRESS_LINE(R"(\s*http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))");
// How a log record begins: "[target][LEVEL] ".
const std::regex LOG_RECORD(R"(.*\[[A-Za-z_:]+\]\[(ERROR|WARN|INFO|DEBUG|TRACE)\] .*)");

// One run of the demo on `dir` in a process group of its own, as a terminal starts it, read until it
// prints the address. Stopped as Ctrl-C stops it: SIGINT to the whole group.
class DemoRun {
 public:
  explicit DemoRun(const fs::path& dir)
      : child_({"/usr/bin/setsid", "/bin/bash", DEMO, PROGRAM, dir.string()},
               {{"DISPLAY", std::nullopt},
                {"WAYLAND_DISPLAY", std::nullopt},
                {"ASAN_OPTIONS", "detect_leaks=0"}}) {
    // The services start and the program prepares its catalog first: minutes on a loaded machine.
    const auto until = std::chrono::steady_clock::now() + 240s;
    for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
      auto line = child_.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(until - now));
      if (!line) break;
      lines_.push_back(*line);
      std::smatch m;
      if (std::regex_match(*line, m, ADDRESS_LINE)) {
        port_ = std::stoi(m[1]);
        token_ = m[2];
        break;
      }
    }
    child_.keep_reading();
  }
  ~DemoRun() { stop(); }

  bool has_address() const { return port_ != 0; }
  // What the demo printed up to its address line.
  const std::vector<std::string>& lines() const { return lines_; }
  // The value printed after `label` on a line of its own ("  Endpoint     127.0.0.1:4567").
  std::string value(const std::string& label) const {
    const std::regex form("\\s*" + label + "\\s+(\\S+)\\s*");
    std::smatch m;
    for (const auto& line : lines_) {
      if (std::regex_match(line, m, form)) return m[1];
    }
    return "";
  }
  nlohmann::json data(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object()) const {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(120, 0);
    client.set_default_headers({{"X-Orvel-Token", token_}});
    auto r =
        client.Post("/__ovd/ipc", nlohmann::json{{"cmd", cmd}, {"args", args}}.dump(), "application/json");
    EXPECT_TRUE(r && r->status == 200) << cmd << ": " << (r ? r->body : "no answer");
    const auto answer = nlohmann::json::parse(r ? r->body : "", nullptr, false);
    EXPECT_TRUE(answer.is_object() && answer.value("code", "") == "SUCCESS") << cmd << ": " << answer.dump();
    return answer.is_object() ? answer.value("data", nlohmann::json()) : nlohmann::json();
  }
  // Ctrl-C: the demo and the program get SIGINT; the demo ends once program and services have ended.
  // What it printed after its address line.
  std::string stop() {
    if (!child_.started()) return "";
    ::kill(-child_.pid(), SIGINT);
    EXPECT_EQ(child_.stop(0), std::optional<int>(0));
    return child_.output();
  }

 private:
  ChildProcess child_;
  std::vector<std::string> lines_;
  int port_ = 0;
  std::string token_;
};

// First-run set-up on the store the demo printed, as a user types it into the wizard.
nlohmann::json wizard_answers(const DemoRun& run) {
  return {{"name", "demo"},
          {"password", PASSWORD},
          {"lang", "en"},
          {"cacheSize", 512},
          {"storeType", 9},
          {"storeName", "demo store"},
          {"accessKey", run.value("Access Key")},
          {"secretKey", "demo0secret0key"},
          {"region", "us-east-1"},
          {"bucketName", run.value("bucket name")},
          {"endpoint", run.value("Endpoint")},
          {"syncUrl", ""},
          {"syncAccessKey", ""},
          {"syncSecretKey", ""}};
}

TEST(Demo, WritesTheProgramsOutputToItsLogAndEndsWithTheStoreValuesAndTheAddress) {
  TempDir demo;
  DemoRun run(demo.path());
  ASSERT_TRUE(run.has_address()) << "no address among:\n" << ::testing::PrintToString(run.lines());
  std::vector<std::string> records;
  for (const auto& line : run.lines()) {
    if (std::regex_match(line, LOG_RECORD)) records.push_back(line);
  }
  EXPECT_TRUE(records.empty()) << records.size() << " log records on screen, the first: " << records.front();
  EXPECT_TRUE(std::regex_match(run.value("Endpoint"), std::regex(R"(127\.0\.0\.1:\d+)")))
      << run.value("Endpoint");
  EXPECT_EQ(run.value("Access Key"), "S3RVER");
  EXPECT_FALSE(run.value("bucket name").empty());
  EXPECT_TRUE(std::regex_match(run.lines().back(), ADDRESS_LINE)) << run.lines().back();
  const std::string after = run.stop();
  EXPECT_TRUE(after.empty()) << "printed after the address: " << after.substr(0, 300);
  // Read once the program has ended: it writes its records out every half second, and at exit.
  const std::string log = read_file(demo.path() / "program.log");
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(\]\[(TRACE|DEBUG)\] )"))) << "no records in program.log";
}

TEST(Demo, ASecondRunReadsBackBitExactAFileTheFirstUploaded) {
  TempDir demo;
  const fs::path home = demo.path() / "home";
  const CatalogFile catalog(home);
  const std::string content = random_content(70'000, 42);
  TempDir sources;
  write_file(sources.path() / "kept.bin", content);

  {
    DemoRun first(demo.path());
    ASSERT_TRUE(first.has_address());
    first.data("app_setup", wizard_answers(first));
    first.data("upload_files",
               {{"filePaths", {(sources.path() / "kept.bin").string()}}, {"toFolderId", "0"}});
    ASSERT_TRUE(eventually(
        [&] {
          return catalog.scalar("select status from file_upload_task") == std::to_string(gfile::TASK_DONE);
        },
        120s));
    first.stop();
  }
  // Nothing of the first run's local copies may answer for the store.
  fs::remove_all(home / "cache");

  DemoRun second(demo.path());
  ASSERT_TRUE(second.has_address());
  ASSERT_EQ(second.data("validate_password", {{"password", PASSWORD}}), nlohmann::json(true));
  const std::string id = catalog.scalar("select id from file_info where file_type != 0");
  ASSERT_FALSE(id.empty());
  second.data("download_files", {{"fileIdList", {id}}});
  const auto status = [&] { return catalog.scalar("select status from file_download_task"); };
  eventually(
      [&] {
        const std::string s = status();
        return !s.empty() && s != std::to_string(gfile::TASK_WAITING) &&
               s != std::to_string(gfile::TASK_DOWNLOADING);
      },
      120s);
  EXPECT_EQ(status(), std::to_string(gfile::TASK_DONE))
      << catalog.scalar("select err_msg from file_download_task");
  const fs::path downloaded = home / "data" / "com.orvel.depot" / "kept.bin";
  EXPECT_TRUE(read_file(downloaded) == content) << downloaded;
}

}  // namespace
}  // namespace orvel_depot_lib::testing
