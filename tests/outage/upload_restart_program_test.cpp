// The program's uploads while its store goes away in the middle of an upload and comes back on its
// port: the upload workers' kept connections to the store are dead by then, and the uploads that follow
// must not fail for it.
#include <gtest/gtest.h>

#include <map>

#include "tests/support/test_services.h"
#include "tests/upload/program_fixture.h"

namespace orvel_depot_lib::test {
namespace {

using nlohmann::json;

constexpr std::uint64_t MIB4 = 4'194'304;

class UploadsAcrossAStoreRestart : public SetUpProgram {
 protected:
  // Queues the files `name` → `content` into the root folder.
  void upload(const std::map<std::string, std::string>& files) {
    json paths = json::array();
    for (const auto& [name, content] : files) {
      write_file(sources_.path() / name, content);
      paths.push_back((sources_.path() / name).string());
    }
    ASSERT_EQ(run_->call("upload_files", {{"filePaths", paths}, {"toFolderId", "0"}}).value("code", ""), "SUCCESS");
  }
  // Six small files named `<prefix><n>.bin`, of `size` + n bytes (the catalog seals names, so the
  // tests tell files apart by size).
  static std::map<std::string, std::string> small_files(const std::string& prefix, std::size_t size) {
    std::map<std::string, std::string> files;
    for (unsigned n = 0; n < 6; ++n) {
      files[prefix + std::to_string(n) + ".bin"] = random_content(size + n, static_cast<unsigned>(size) + n);
    }
    return files;
  }
  // Status and error of the upload task of every file of `size` to `size` + 5 bytes.
  std::vector<std::vector<std::string>> tasks_of(std::uint64_t size) {
    return catalog_.rows("select t.status, t.err_msg from file_upload_task t join file_info f on f.id = t.file_id "
                         "where f.size between " + std::to_string(size) + " and " + std::to_string(size + 5));
  }
  bool all_ended(std::uint64_t size, std::size_t n) {
    const auto tasks = tasks_of(size);
    return tasks.size() == n &&
           std::all_of(tasks.begin(), tasks.end(), [](const auto& t) { return t[0] == "1" || t[0] == "8"; });
  }
};

// Both upload workers hold a kept connection to the store when it is killed in the middle of a large
// upload and started again on its port. The small files uploaded once it is back all arrive: a request
// on a connection the store dropped is made again, with put_object's line for the failed attempt.
TEST_F(UploadsAcrossAStoreRestart, NoUploadFailsForAConnectionTheStoreDropped) {
  // The large file's chunks go up several at once: it takes enough of them that some are still in flight
  // once chunk 0 is stored and the store is killed.
  constexpr std::uint64_t BEFORE = 30'000, AFTER = 40'000, LARGE = 24 * MIB4;
  const auto before = small_files("before", BEFORE);
  upload(before);
  ASSERT_TRUE(eventually([&] { return all_ended(BEFORE, before.size()); }, 120s)) << run_->output().substr(0, 4000);

  upload({{"large.bin", random_content(LARGE, 301)}});
  std::string object_key;
  ASSERT_TRUE(eventually(
      [&] {
        const auto rows = catalog_.rows("select object_key from file_info where size = " + std::to_string(LARGE));
        if (rows.size() == 1) object_key = rows[0][0];
        return !object_key.empty() && bucket_->object(object_key + "/0").has_value();
      },
      120s))
      << run_->output().substr(0, 4000);
  ASSERT_TRUE(orvel_depot_lib::testing::restart_s3rver());
  // However it ends, the large upload does not stay uploading.
  ASSERT_TRUE(eventually([&] { return all_ended(LARGE, 1); }, 120s)) << run_->output().substr(0, 4000);

  const auto after = small_files("after", AFTER);
  upload(after);
  ASSERT_TRUE(eventually([&] { return all_ended(AFTER, after.size()); }, 120s)) << run_->output().substr(0, 4000);
  for (const auto& task : tasks_of(AFTER)) EXPECT_EQ(task, (std::vector<std::string>{"1", ""}));
  for (const auto& task : tasks_of(BEFORE)) EXPECT_EQ(task, (std::vector<std::string>{"1", ""}));
  std::map<std::string, std::string> by_size;
  for (const auto& [name, content] : after) by_size[std::to_string(content.size())] = content;
  const auto stored = catalog_.rows(
      "select f.size, f.object_key, m.nonce from file_info f join file_meta m on m.file_id = f.id "
      "where f.size between " + std::to_string(AFTER) + " and " + std::to_string(AFTER + 5));
  ASSERT_EQ(stored.size(), after.size());
  for (const auto& row : stored) {
    SCOPED_TRACE(row[0]);
    bool sizes_ok = true;
    EXPECT_TRUE(bucket_->opened(row[1], row[2], 1, sizes_ok) == by_size.at(row[0]));
    EXPECT_TRUE(sizes_ok);
  }

  // The log is buffered: its records may follow the catalog's rows by a moment.
  EXPECT_TRUE(eventually([&] { return run_->output().find("put_object attempt 1 of 3 failed: ") != std::string::npos; },
                         10s))
      << run_->output().substr(0, 8000);
}

}  // namespace
}  // namespace orvel_depot_lib::test
