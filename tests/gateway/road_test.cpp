// A user's whole road through the program on each test store, in both addressing styles: set-up, a
// folder, uploads of sizes around the chunk length and a large file, downloads compared byte for byte,
// ranges streamed across a chunk edge, rename and move, a restart behind the password, and the trash
// and deletion for good, after which the store holds nothing of the user's.
#include <gtest/gtest.h>

#include <map>

#include "tests/gateway/test_stores.h"
#include "tests/upload/program_fixture.h"

namespace orvel_depot_lib::test {
namespace {

using nlohmann::json;

constexpr std::uint64_t CHUNK = 4'194'304;
constexpr std::uint64_t BIG = 50ull << 20;

class Road : public ::testing::TestWithParam<StoreCase> {
 protected:
  void SetUp() override {
    store_ = test_store(GetParam().store);
    run_ = std::make_unique<ProgramRun>(home_);
  }

  std::filesystem::path download_root() const { return download_root_of(home_); }
  // GET of the stream route with a Range header; the answer's status, Content-Range and body.
  std::tuple<int, std::string, std::string> range(const std::string& id, std::uint64_t first, std::uint64_t last) {
    httplib::Client client("127.0.0.1", run_->port());
    client.set_read_timeout(60, 0);
    auto r = client.Get("/__ovd/stream/" + id,
                        {{"X-Orvel-Token", run_->token()},
                         {"Range", "bytes=" + std::to_string(first) + "-" + std::to_string(last)}});
    if (!r) return {0, "", ""};
    return {r->status, r->get_header_value("Content-Range"), r->body};
  }
  // A range across the end of chunk `edge_chunk` comes back cut at the chunk's end; the rest of the
  // range comes from the next chunk.
  void expect_ranges_across_chunk_edge(const std::string& id, const std::string& content, std::uint64_t edge_chunk) {
    const std::uint64_t edge = edge_chunk * CHUNK;
    const std::string total = "/" + std::to_string(content.size());
    EXPECT_EQ(range(id, edge - 10, edge + 10),
              std::make_tuple(206, "bytes " + std::to_string(edge - 10) + "-" + std::to_string(edge - 1) + total,
                              content.substr(edge - 10, 10)));
    const std::uint64_t last = std::min<std::uint64_t>(edge + 10, content.size() - 1);
    EXPECT_EQ(range(id, edge, last),
              std::make_tuple(206, "bytes " + std::to_string(edge) + "-" + std::to_string(last) + total,
                              content.substr(edge, last - edge + 1)));
  }

  TestStore store_;
  TempDir home_;
  TempDir sources_;
  CatalogFile catalog_{home_};
  std::unique_ptr<ProgramRun> run_;
};

TEST_P(Road, SetUpTransfersRenameMoveRestartAndDeleteForGood) {
  json setup = setup_request();
  setup["accessKey"] = store_.access_key;
  setup["secretKey"] = store_.secret_key;
  setup["endpoint"] = endpoint_of(store_, GetParam().addressing);
  const json store_id = run_->data("app_setup", setup);
  ASSERT_TRUE(store_id.is_string());
  const std::string user_code = catalog_.scalar("select user_code from settings");
  ASSERT_FALSE(user_code.empty());
  const json folder = run_->data("create_dir", {{"pid", "0"}, {"name", "Road"}, {"isEncrypt", true}, {"storeId", store_id}});
  ASSERT_TRUE(folder.is_string());

  // Around the chunk length, and a file of many chunks, all made now.
  const std::vector<std::uint64_t> sizes{0, 1, CHUNK, CHUNK + 1, BIG};
  std::map<std::uint64_t, std::string> content;
  json paths = json::array();
  for (std::uint64_t size : sizes) {
    content[size] = random_content(size, static_cast<unsigned>(size) + 11);
    const auto path = sources_.path() / ("s" + std::to_string(size) + ".bin");
    write_file(path, content[size]);
    paths.push_back(path.string());
  }
  ASSERT_EQ(run_->data("upload_files", {{"filePaths", paths}, {"toFolderId", folder}}), json::array());
  ASSERT_TRUE(eventually([&] { return all_done(catalog_, "file_upload_task", sizes.size()); }, 300s))
      << run_->output().substr(0, 4000);
  std::map<std::uint64_t, std::string> id_of;
  for (const auto& row : catalog_.rows("select id, size from file_info where file_type != 0")) {
    id_of[std::stoull(row[1])] = row[0];
  }
  ASSERT_EQ(id_of.size(), sizes.size());

  ASSERT_EQ(run_->call("download_files", {{"fileIdList", {folder}}}).value("code", ""), "SUCCESS");
  ASSERT_TRUE(eventually([&] { return all_done(catalog_, "file_download_task", sizes.size()); }, 300s))
      << run_->output().substr(0, 4000);
  for (std::uint64_t size : sizes) {
    SCOPED_TRACE(size);
    EXPECT_TRUE(read_file(download_root() / "Road" / ("s" + std::to_string(size) + ".bin")) == content[size]);
  }
  expect_ranges_across_chunk_edge(id_of[CHUNK + 1], content[CHUNK + 1], 1);
  expect_ranges_across_chunk_edge(id_of[BIG], content[BIG], 7);

  // Rename and move change rows only: the objects stay where they are and still open.
  const std::string moved = id_of[CHUNK + 1];
  EXPECT_EQ(run_->data("rename_file", {{"fileId", moved}, {"name", "renamed.bin"}}), "OK");
  EXPECT_EQ(run_->data("move_files", {{"fileIds", {moved}}, {"toFileId", "0"}}), "0");
  const json root = run_->data("list_dir_by_pid", {{"pid", "0"}, {"orderType", 0}, {"pageNo", 1}, {"pageSize", 10}});
  std::vector<std::string> names;
  for (const auto& r : root["records"]) names.push_back(r["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Road", "renamed.bin"}));
  expect_ranges_across_chunk_edge(moved, content[CHUNK + 1], 1);

  // A new run is locked until the password is given; then the stored keys reach the store again.
  run_->stop();
  run_ = std::make_unique<ProgramRun>(home_);
  EXPECT_EQ(run_->data("need_password"), true);
  EXPECT_EQ(run_->data("validate_password", {{"password", PASSWORD}}), true);
  expect_ranges_across_chunk_edge(id_of[BIG], content[BIG], 11);

  EXPECT_FALSE(list_objects(store_, user_code + "/").empty());
  EXPECT_EQ(run_->data("delete_files", {{"fileIds", {folder, moved}}}), "OK");
  EXPECT_EQ(run_->data("query_to_delete_files")["total"], 2);
  EXPECT_EQ(run_->data("do_delete_files", {{"ids", json::array()}, {"isDeleteAll", true}}), "OK");
  EXPECT_EQ(run_->data("query_to_delete_files")["total"], 0);
  EXPECT_EQ(catalog_.scalar("select count(*) from file_info"), "0");
  EXPECT_EQ(list_objects(store_, user_code + "/"), std::vector<std::string>{});
  run_->stop();
}

INSTANTIATE_TEST_SUITE_P(Stores, Road, ::testing::ValuesIn(STORE_CASES), store_case_name);

}  // namespace
}  // namespace orvel_depot_lib::test
