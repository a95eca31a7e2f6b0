#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"

namespace orvel_depot_lib {
namespace {

using namespace std::chrono_literals;

using Child = testing::ChildProcess;
using testing::Xvfb;

const std::string PROGRAM = std::string(ORVEL_BINARY_DIR) + "/orvel-depot";
// The address line among the log records on standard output.
const std::regex ADDRESS_LINE(R"(http://127\.0\.0\.1:\d+/\?token=[0-9a-f]{64})");

// Leak reports of the toolkit's process-wide caches are not ours to judge.
std::map<std::string, std::optional<std::string>> base_env(const testing::TempDir& home) {
  return {{"ORVEL_DEPOT_HOME", home.path().string()}, {"ASAN_OPTIONS", "detect_leaks=0"}};
}

void expect_bridge_answers(const std::string& address) {
  const std::regex form(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(address, m, form)) << address;
  httplib::Client client("127.0.0.1", std::stoi(m[1]));
  auto r = client.Post("/__ovd/ipc", {{"X-Orvel-Token", m[2]}}, R"({"cmd":"need_password","args":{}})",
                       "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"code":"SUCCESS","msg":null,"data":true})");
  auto refused = client.Post("/__ovd/ipc", R"({"cmd":"need_password","args":{}})", "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
}

TEST(Program, HeadlessPrintsItsAddressAndServesUntilTerminated) {
  testing::TempDir home;
  Child child({PROGRAM, "--headless"}, base_env(home));
  ASSERT_TRUE(child.started());
  auto address = child.read_line_matching(ADDRESS_LINE, 60s);
  ASSERT_TRUE(address.has_value());
  expect_bridge_answers(*address);
  EXPECT_TRUE(std::filesystem::exists(home.path() / "data" / "index.db"));
  EXPECT_TRUE(std::filesystem::is_directory(home.path() / "cache" / "upload"));
  EXPECT_EQ(child.stop(SIGTERM), std::optional<int>(0));
}

// The soft and hard "Max open files" of a running process, from /proc.
std::pair<std::string, std::string> open_files_limits(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(limits, line)) {
    if (!line.starts_with("Max open files")) continue;
    std::istringstream fields(line.substr(std::string_view("Max open files").size()));
    std::string soft, hard;
    fields >> soft >> hard;
    return {soft, hard};
  }
  return {};
}

TEST(Program, StartedWithALowSoftOpenFilesLimitItRaisesItToTheHardLimit) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max != RLIM_INFINITY && own.rlim_max <= 256) GTEST_SKIP() << "the hard limit leaves nothing to raise";
  testing::TempDir home;
  Child child(testing::with_open_files_soft_limit({PROGRAM, "--headless"}, 256), base_env(home));
  ASSERT_TRUE(child.started());
  std::string output;
  for (auto line = child.read_line(60s); line && !std::regex_match(*line, ADDRESS_LINE); line = child.read_line(60s)) {
    output += *line + "\n";
  }
  child.keep_reading();
  const auto [soft, hard] = open_files_limits(child.pid());
  EXPECT_FALSE(hard.empty());
  EXPECT_EQ(soft, hard);
  EXPECT_EQ(child.stop(SIGTERM), std::optional<int>(0));
  output += child.output();
  const std::string record = "[INFO] open files limit raised from 256 to " + hard + "\n";
  const std::size_t at = output.find(record);
  EXPECT_NE(at, std::string::npos) << output.substr(0, 4000);
  EXPECT_EQ(output.find(record, at + 1), std::string::npos);
}

TEST(Program, WithoutADisplayItRunsHeadless) {
  testing::TempDir home;
  auto env = base_env(home);
  env["DISPLAY"] = std::nullopt;
  env["WAYLAND_DISPLAY"] = std::nullopt;
  Child child({PROGRAM}, env);
  auto address = child.read_line_matching(ADDRESS_LINE, 60s);
  ASSERT_TRUE(address.has_value());
  expect_bridge_answers(*address);
}

TEST(Program, AnUnopenableNameIndexEndsStartUpWithExitCodeOne) {
  testing::TempDir home;
  std::filesystem::create_directories(home.path() / "data" / "index.db");  // a folder, not a store
  Child child({PROGRAM, "--headless"}, base_env(home));
  EXPECT_FALSE(child.read_line_matching(ADDRESS_LINE, 60s).has_value());
  EXPECT_EQ(child.stop(SIGKILL), std::optional<int>(1));
}

TEST(Program, AnUnopenableCatalogEndsTheProgramWithExitCodeOne) {
  testing::TempDir home;
  std::filesystem::create_directories(home.path() / "data" / "database" / "data.db");  // a folder, not a file
  Child child({PROGRAM, "--headless"}, base_env(home));
  // The address may come first: the catalog is prepared in the background.
  child.read_line_matching(ADDRESS_LINE, 60s);
  for (int i = 0; i < 600 && child.running(); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(child.stop(SIGKILL), std::optional<int>(1));
}

// The X tools print the window's Chinese title in the locale's encoding: always UTF-8 here, whatever
// locale the tests run under.
std::string run_capture(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(("LC_ALL=C.UTF-8 " + command).c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// The program with a window, on an X server of its own.
class ProgramWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (x_.display().empty()) GTEST_SKIP() << "no X server could be started";
    auto env = base_env(home_);
    env["DISPLAY"] = x_.display();
    env["WAYLAND_DISPLAY"] = std::nullopt;
    child_.emplace(std::vector<std::string>{PROGRAM}, env);
    ASSERT_TRUE(child_->started());
  }
  Xvfb x_;
  testing::TempDir home_;
  std::optional<Child> child_;
};

TEST_F(ProgramWindow, OpensSixHundredByEightHundredWithItsTitle) {
  // The toplevel window: "<id> "<title>": (...)  600x800+x+y".
  const std::regex line(R"re((0x[0-9a-f]+) "([^"]*)": \([^)]*\)\s+(\d+)x(\d+)\+)re");
  std::string id, title, width, height;
  for (int i = 0; i < 300 && id.empty(); ++i) {
    const std::string tree = run_capture("DISPLAY=" + x_.display() + " xwininfo -root -tree 2>/dev/null");
    for (std::sregex_iterator it(tree.begin(), tree.end(), line), end; it != end; ++it) {
      if ((*it)[2] == "欧维空间") {
        id = (*it)[1];
        width = (*it)[3];
        height = (*it)[4];
      }
    }
    if (id.empty()) std::this_thread::sleep_for(100ms);
  }
  ASSERT_FALSE(id.empty()) << "no window titled 欧维空间 appeared";
  EXPECT_EQ(width, "600");
  EXPECT_EQ(height, "800");
  const std::string name = run_capture("DISPLAY=" + x_.display() + " xprop -id " + id + " _NET_WM_NAME");
  EXPECT_NE(name.find("\"欧维空间\""), std::string::npos) << name;
  // A stop signal closes the window and the program ends in order.
  EXPECT_EQ(child_->stop(SIGTERM), std::optional<int>(0));
}

// A stop signal that comes while the window is still being set up (here: as soon as the program has
// made its data folder) ends the program in order too, never by the signal's default action.
TEST_F(ProgramWindow, AStopSignalDuringItsStartUpEndsTheProgramInOrder) {
  const auto index = home_.path() / "data" / "index.db";
  for (int i = 0; i < 6000 && !std::filesystem::exists(index); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(std::filesystem::exists(index));
  EXPECT_EQ(child_->stop(SIGTERM), std::optional<int>(0));
}

}  // namespace
}  // namespace orvel_depot_lib
