// Downloads through the program itself: files uploaded over its bridge into catalog folders come back
// bit-exact below its download root, and its stream route answers ranges of them (an empty file too)
// at once, with headers that match the bytes.
#include <gtest/gtest.h>

#include <map>

#include "app/app_folders.h"
#include "tests/upload/program_fixture.h"

namespace orvel_depot_lib::test {
namespace {

using nlohmann::json;

constexpr std::uint64_t MIB4 = 4'194'304;

class DownloadProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    run_ = std::make_unique<ProgramRun>(home_);
    const json setup = run_->call("app_setup", setup_request());
    ASSERT_EQ(setup.value("code", ""), "SUCCESS");
    store_id_ = setup.value("data", "");
    ASSERT_FALSE(store_id_.empty());
  }

  std::string folder(const std::string& pid, const std::string& name) {
    const json answer = run_->call("create_dir", {{"pid", pid}, {"name", name}, {"isEncrypt", true}, {"storeId", store_id_}});
    EXPECT_EQ(answer.value("code", ""), "SUCCESS") << answer.dump();
    return answer.value("data", "");
  }
  bool all_done(const std::string& table, std::size_t count) {
    const auto rows = catalog_.rows("select status from " + table);
    return rows.size() == count && std::all_of(rows.begin(), rows.end(), [](auto& r) { return r[0] == "1"; });
  }
  std::filesystem::path download_root() const {
    const std::string home = home_.path().string();
    return resolve_app_folders([&](std::string_view name) -> std::optional<std::string> {
             if (name == HOME_OVERRIDE_VARIABLE) return home;
             return std::nullopt;
           }).download_dir;
  }
  httplib::Result stream(const std::string& id, const httplib::Headers& headers = {}) {
    httplib::Client client("127.0.0.1", run_->port());
    // A route that never answers fails here instead of holding the test.
    client.set_read_timeout(5, 0);
    httplib::Headers all = headers;
    all.emplace("X-Orvel-Token", run_->token());
    return client.Get("/__ovd/stream/" + id, all);
  }

  TempDir home_;
  TempDir sources_;
  CatalogFile catalog_{home_};
  std::unique_ptr<ProgramRun> run_;
  std::string store_id_;
};

TEST_F(DownloadProgram, UploadedFilesOfEverySizeComeBackBitExactInTheirFoldersAndStream) {
  const std::string top = folder("0", "Top");
  const std::string inner = folder(top, "Inner");
  const std::vector<std::pair<std::string, std::filesystem::path>> places{{"0", ""}, {top, "Top"}, {inner, "Top/Inner"}};
  const std::vector<std::uint64_t> sizes{0, 1, 16383, 16384, 16385, MIB4 - 1, MIB4, MIB4 + 1, 3 * MIB4 + 5};
  std::map<std::uint64_t, std::string> contents;
  std::map<std::uint64_t, std::filesystem::path> expected_at;
  std::map<std::string, json> paths_by_folder;
  for (std::size_t n = 0; n < sizes.size(); ++n) {
    const std::uint64_t size = sizes[n];
    const auto& [pid, below] = places[n % places.size()];
    const std::string name = "s" + std::to_string(size) + ".bin";
    contents[size] = random_content(size, static_cast<unsigned>(size) + 3);
    write_file(sources_.path() / name, contents[size]);
    paths_by_folder[pid].push_back((sources_.path() / name).string());
    expected_at[size] = download_root() / below / name;
  }
  for (const auto& [pid, paths] : paths_by_folder) {
    ASSERT_EQ(run_->call("upload_files", {{"filePaths", paths}, {"toFolderId", pid}}).value("code", ""), "SUCCESS");
  }
  ASSERT_TRUE(eventually([&] { return all_done("file_upload_task", sizes.size()); }, 120s)) << run_->output().substr(0, 4000);

  std::map<std::uint64_t, std::string> id_of_size;
  json roots = json::array({top});
  for (const auto& row : catalog_.rows("select id, pid, size from file_info where file_type != 0")) {
    id_of_size[std::stoull(row[2])] = row[0];
    if (row[1] == "0") roots.push_back(row[0]);
  }
  ASSERT_EQ(id_of_size.size(), sizes.size());
  ASSERT_EQ(run_->call("download_files", {{"fileIdList", roots}}).value("code", ""), "SUCCESS");
  ASSERT_TRUE(eventually([&] { return all_done("file_download_task", sizes.size()); }, 120s)) << run_->output().substr(0, 4000);
  for (std::uint64_t size : sizes) {
    SCOPED_TRACE(size);
    EXPECT_TRUE(read_file(expected_at[size]) == contents[size]);
  }

  // An empty file: a whole answer of no bytes, and no range can be satisfied.
  auto whole = stream(id_of_size[0]);
  ASSERT_TRUE(whole) << "no answer";
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->get_header_value("Content-Length"), "0");
  EXPECT_TRUE(whole->body.empty());
  auto ranged = stream(id_of_size[0], {{"Range", "bytes=0-0"}});
  ASSERT_TRUE(ranged) << "no answer";
  EXPECT_EQ(ranged->status, 416);
  EXPECT_EQ(ranged->get_header_value("Content-Range"), "bytes */0");
  EXPECT_TRUE(ranged->body.empty());

  // A range across a chunk edge of a larger file is cut at the edge, and says so.
  const std::uint64_t big = 3 * MIB4 + 5;
  auto cut = stream(id_of_size[big], {{"Range", "bytes=" + std::to_string(MIB4 - 10) + "-" + std::to_string(MIB4 + 10)}});
  ASSERT_TRUE(cut) << "no answer";
  EXPECT_EQ(cut->status, 206);
  EXPECT_EQ(cut->get_header_value("Content-Range"),
            "bytes " + std::to_string(MIB4 - 10) + "-" + std::to_string(MIB4 - 1) + "/" + std::to_string(big));
  EXPECT_EQ(cut->get_header_value("Content-Length"), "10");
  EXPECT_EQ(cut->body, contents[big].substr(MIB4 - 10, 10));
  // Without a range, the whole file, exactly as long as announced.
  auto all = stream(id_of_size[MIB4 + 1]);
  ASSERT_TRUE(all) << "no answer";
  EXPECT_EQ(all->status, 200);
  EXPECT_EQ(all->get_header_value("Content-Length"), std::to_string(MIB4 + 1));
  EXPECT_TRUE(all->body == contents[MIB4 + 1]);
  run_->stop();
}

}  // namespace
}  // namespace orvel_depot_lib::test
