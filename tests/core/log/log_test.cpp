/*
 * Checks the log from the calls down to the bytes in the file. Each test gets its own temporary
 * folder, points the process-wide logger at it with init_logging and reads the file back. Records
 * are buffered, so the tests use two readers: lines flushes first and shows what was logged, while
 * on_disk shows only what has already been written.
 */
#include "platform/log/log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/log/span.h"

namespace orvel_depot_lib::log {
namespace {

namespace fs = std::filesystem;

class LogTest : public testing::Test {
 protected:
  void SetUp() override {
    // A random number in the name keeps runs at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() / ("orvel_log_test_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // init_logging is given only the folder, so this name must match the one the logger chooses.
  fs::path file() const { return dir_ / "logs" / "Orvel Depot.log"; }
  // The file as it is on disk, whatever is still buffered.
  std::string on_disk() const {
    std::ifstream in(file());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  std::vector<std::string> lines() const {
    flush();
    std::ifstream in(file());
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  void make_file_of(std::size_t size) const {
    fs::create_directories(file().parent_path());
    // The temporary stream closes at the end of the statement, so the file has its full size on
    // return. There is no newline in it, which matters for the test of the size limit.
    std::ofstream(file()) << std::string(size, 'x');
  }

  fs::path dir_;
};

std::string utc_date_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  // The variant that fills a caller's buffer, so it does not share the static result of gmtime
  // with other threads.
  gmtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

TEST_F(LogTest, LineFormatLevelsAndSpans) {
  // Taken before and again after logging, so that a run across midnight UTC still finds one of the
  // two dates in each line.
  const std::string date_before = utc_date_now();
  ASSERT_TRUE(init_logging(dir_ / "logs"));  // the folder is created
  const char* target = "orvel_depot_lib::gfile::upload";
  error(target, "copy file error {}", "FileNotExists");
  warn(target, "w");
  info(target, "n={} ok={}", 42, true);
  debug(target, "handle_upload_file_task need_password {}", false);
  trace("orvel_depot_lib", "t");
  {
    // A span with fields writes three records: the fields, an arrow on entry and an arrow back
    // when the object is destroyed. The braces decide where that last one falls. Without fields
    // the first record is left out, as the next span shows.
    Span span("orvel_depot_lib::gfile", "create_dir", {{"payload", "P { a: 1 }"}, {"n", 3}});
    info("orvel_depot_lib::gfile", "inside");
  }
  { Span quiet("orvel_depot_lib", "no_fields", {}, Level::Debug); }
  const std::string date_after = utc_date_now();

  const std::vector<std::string> expected = {
      "[orvel_depot_lib::gfile::upload][ERROR] copy file error FileNotExists",
      "[orvel_depot_lib::gfile::upload][WARN] w",
      "[orvel_depot_lib::gfile::upload][INFO] n=42 ok=true",
      "[orvel_depot_lib::gfile::upload][DEBUG] handle_upload_file_task need_password false",
      "[orvel_depot_lib][TRACE] t",
      "[orvel_depot_lib::gfile][INFO] create_dir; payload=P { a: 1 }, n=3",
      "[orvel_depot_lib::gfile][INFO] -> create_dir",
      "[orvel_depot_lib::gfile][INFO] inside",
      "[orvel_depot_lib::gfile][INFO] <- create_dir",
      "[orvel_depot_lib][DEBUG] -> no_fields",
      "[orvel_depot_lib][DEBUG] <- no_fields",
  };
  const auto got = lines();
  // Stops here on a mismatch, because the loop below indexes expected by the number of lines read.
  ASSERT_EQ(got.size(), expected.size());
  // Group 1 is the date, group 2 the hour and group 3 everything after the stamp, which is
  // compared with the expected text.
  const std::regex stamp(R"(^\[(\d{4}-\d{2}-\d{2})\]\[([01]\d|2[0-3]):[0-5]\d:[0-5]\d\](.*)$)");
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(got[i]);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(got[i], m, stamp));
    EXPECT_TRUE(m[1] == date_before || m[1] == date_after) << "time stamps are UTC";
    EXPECT_EQ(m[3], expected[i]);
  }
}

TEST_F(LogTest, FileOverTheLimitIsBegunAnewAtStart) {
  struct Case {
    std::size_t size;
    bool kept;
  };
  // The limit itself still counts as fitting: 40000 bytes are kept and 40001 are not.
  for (auto [size, kept] : {Case{40000, true}, {40001, false}}) {
    SCOPED_TRACE(size);
    make_file_of(size);
    ASSERT_TRUE(init_logging(file().parent_path()));
    info("t", "after start");
    flush();
    const auto size_now = fs::file_size(file());
    const auto got = lines();
    ASSERT_FALSE(got.empty());
    // A search and not a comparison: the old content has no newline, so in the kept case the new
    // record continues the same line of x characters, and first and last line are one.
    EXPECT_NE(got.back().find("[t][INFO] after start"), std::string::npos);
    if (kept) {
      EXPECT_GT(size_now, 40000u);
      EXPECT_EQ(got.front().substr(0, 5), "xxxxx");
    } else {
      EXPECT_EQ(got.size(), 1u);
      // The record alone takes about 44 bytes, so anything near 100 would mean that old content
      // survived.
      EXPECT_LT(size_now, 100u);
    }
  }
}

// Records are buffered, but a warning takes everything before it to the file at once, and quieter
// records get there by themselves shortly after.
TEST_F(LogTest, BufferedRecordsReachTheFileWithAWarningOrShortlyAfter) {
  ASSERT_TRUE(init_logging(file().parent_path()));
  info("t", "before the warning");
  warn("t", "the warning");
  // Read without a flush, as calling lines here would write the buffer out and prove nothing.
  const std::string at_warning = on_disk();
  EXPECT_NE(at_warning.find("[t][INFO] before the warning"), std::string::npos);
  EXPECT_NE(at_warning.find("[t][WARN] the warning"), std::string::npos);

  trace("t", "quiet record");
  // Waits for the background write by polling, and gives up after 10 seconds so that a failure
  // ends the test instead of hanging it. The steady clock is not moved by changes to the system
  // time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (on_disk().find("[t][TRACE] quiet record") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(on_disk().find("[t][TRACE] quiet record"), std::string::npos);
}

TEST_F(LogTest, UnusableFolderIsReportedAndLoggingGoesOn) {
  // A regular file where a parent folder is needed, so the log folder cannot be created whatever
  // rights the user has.
  std::ofstream(dir_ / "plain") << "x";
  auto r = init_logging(dir_ / "plain" / "logs");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("log folder"), std::string::npos);
  // Nothing is checked afterwards: the point is that the call returns normally though the setup
  // failed.
  info("t", "still fine");
}

TEST(LogRedaction, SecretsBecomeTheirLength) {
  // Only the length is kept, which is enough to tell an empty secret from one that is set.
  EXPECT_EQ(redacted(std::string_view("hunter2")), "<redacted 7 bytes>");
  EXPECT_EQ(redacted(Bytes(32, 0xaa)), "<redacted 32 bytes>");
  EXPECT_EQ(redacted(std::string_view()), "<redacted 0 bytes>");
  EXPECT_EQ(level_name(Level::Warn), "WARN");
}

}  // namespace
}  // namespace orvel_depot_lib::log
