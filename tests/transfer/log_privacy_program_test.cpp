// What a session leaves behind: a file is uploaded from a named local folder into a named catalog
// folder, gets its thumbnail, is downloaded, preloaded, streamed, renamed, moved, searched for, trashed
// and deleted for good. Then neither the log file nor standard output holds any of the names, the local
// paths or the nonce of its contents (the log still has its records, with the user's values written by
// length), and no file in the program's folders holds a slice of its plaintext or one of its names; the
// user's own downloaded copy in the download folder stays.
#include <gtest/gtest.h>
#include <vips/vips.h>

#include <filesystem>

#include "platform/log/log.h"
#include "tests/background/test_pictures.h"
#include "tests/support/byte_runs.h"
#include "tests/upload/program_fixture.h"

namespace orvel_depot_lib::test {
namespace {

using nlohmann::json;
using orvel_depot_lib::testing::describe;
using orvel_depot_lib::testing::find_byte_runs;
using orvel_depot_lib::testing::find_byte_runs_below;

class LogPrivacyProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    VIPS_INIT("log-privacy-program-test");
    run_ = std::make_unique<ProgramRun>(home_);
    const json setup = run_->call("app_setup", setup_request());
    ASSERT_EQ(setup.value("code", ""), "SUCCESS");
    store_id_ = setup.value("data", "");
  }

  // How many rows of `table` have `status`, as text.
  std::string with_status(const std::string& table, int status) {
    return catalog_.scalar("select count(*) from " + table + " where status = " + std::to_string(status));
  }
  std::string folder(const std::string& name) {
    return run_->data("create_dir", {{"pid", "0"}, {"name", name}, {"isEncrypt", true}, {"storeId", store_id_}});
  }
  httplib::Result stream(const std::string& id, const std::string& range) {
    httplib::Client client("127.0.0.1", run_->port());
    client.set_read_timeout(30, 0);
    return client.Get("/__ovd/stream/" + id, {{"X-Orvel-Token", run_->token()}, {"Range", range}});
  }

  TempDir home_;
  TempDir sources_;
  CatalogFile catalog_{home_};
  std::unique_ptr<ProgramRun> run_;
  std::string store_id_;
};

TEST_F(LogPrivacyProgram, ASessionLeavesNoNamePathNonceOrPlaintextBehind) {
  // Every name carries a marker that appears nowhere else, so any trace of one in the log is a leak.
  const std::filesystem::path local_dir = sources_.path() / "LocalDirZq8Wm";
  std::filesystem::create_directories(local_dir);
  const std::filesystem::path source = local_dir / "SecretPhotoZq8Wm.jpg";
  const std::filesystem::path missing = local_dir / "MissingDocZq8Wm.bin";
  // Not a picture at all: the thumbnail job fails, and the picture library's error names the file.
  const std::filesystem::path broken = local_dir / "BrokenPictureZq8Wm.jpg";
  const std::string picture = orvel_depot_lib::testing::noise_picture(1200, 900, ".jpg[Q=95]");
  ASSERT_GE(picture.size(), 512'000u) << "too small for a thumbnail";
  write_file(source, picture);
  write_file(broken, random_content(600'000));

  const std::string secret_folder = folder("SecretFolderZq8Wm");
  const std::string other_folder = folder("OtherFolderZq8Wm");
  const json failed = run_->data(
      "upload_files",
      {{"filePaths", {source.string(), missing.string(), broken.string()}}, {"toFolderId", secret_folder}});
  EXPECT_EQ(failed.size(), 1u) << "the missing file is the one that failed: " << failed.dump();
  ASSERT_TRUE(eventually([&] { return with_status("file_upload_task", 1) == "2"; }, 60s));
  const std::string id = catalog_.scalar("select id from file_info where size = " + std::to_string(picture.size()));
  const std::string nonce = catalog_.scalar("select nonce from file_meta where file_id = '" + id + "'");
  ASSERT_EQ(nonce.size(), 38u);
  // One job done (the picture), one failed (the file that is no picture).
  ASSERT_TRUE(eventually(
      [&] { return with_status("async_task_info", 2) == "1" && with_status("async_task_info", 3) == "1"; },
      60s));

  run_->data("download_files", {{"fileIdList", {secret_folder}}});
  ASSERT_TRUE(eventually([&] { return with_status("file_download_task", 1) == "2"; }, 60s));
  const std::filesystem::path copy = std::filesystem::path(app_folders_of(home_).download_dir) /
                                     "SecretFolderZq8Wm" / "SecretPhotoZq8Wm.jpg";
  EXPECT_TRUE(read_file(copy) == picture) << copy;
  run_->data("preload_files", {{"fileIds", {id}}});
  run_->data("preload_files_thumb", {{"fileIds", {id}}});
  auto ranged = stream(id, "bytes=1000-1999");
  ASSERT_TRUE(ranged);
  EXPECT_EQ(ranged->status, 206);
  EXPECT_TRUE(ranged->body == picture.substr(1000, 1000));

  run_->data("rename_file", {{"fileId", id}, {"name", "RenamedPhotoZq8Wm.jpg"}});
  run_->data("move_files", {{"fileIds", {id}}, {"toFileId", other_folder}});
  const json found =
      run_->data("search", {{"keyWord", "RenamedPhotoZq8Wm"}, {"orderType", 0}, {"pageNo", 1}, {"pageSize", 10}});
  EXPECT_EQ(found.value("total", 0), 1) << found.dump();
  run_->data("search_history", json::object());

  run_->data("delete_files", {{"fileIds", {id}}});
  const std::string trash_id = catalog_.scalar("select id from file_to_delete where file_id = '" + id + "'");
  ASSERT_FALSE(trash_id.empty());
  EXPECT_EQ(run_->data("do_delete_files", {{"ids", {trash_id}}, {"isDeleteAll", false}}), "OK");
  EXPECT_EQ(catalog_.scalar("select count(*) from file_info where id = '" + id + "'"), "0");
  run_->stop();

  const std::vector<std::string> secrets{
      "LocalDirZq8Wm",     "SecretPhotoZq8Wm", "MissingDocZq8Wm",   "BrokenPictureZq8Wm",
      "SecretFolderZq8Wm", "OtherFolderZq8Wm", "RenamedPhotoZq8Wm", nonce};
  const std::string log_text =
      read_file(std::filesystem::path(app_folders_of(home_).log_dir) / log::LOG_FILE_NAME);
  const auto in_log = find_byte_runs(log_text, secrets);
  EXPECT_TRUE(in_log.empty()) << "the log file holds:\n" << describe(in_log);
  const auto in_output = find_byte_runs(run_->output(), secrets);
  EXPECT_TRUE(in_output.empty()) << "standard output holds:\n" << describe(in_output);

  // Nothing on disk holds the file's content or its names: the cache folder's chunk copies, decrypted
  // chunks and thumbnail source are gone, and the catalog and the name index hold names sealed only.
  // (The nonce is no secret of the content; a deleted row's bytes may linger in the catalog's free pages.)
  std::vector<std::string> traces(secrets.begin(), secrets.end() - 1);
  for (std::size_t at = 0; at + 64 <= picture.size(); at += picture.size() / 16) {
    traces.push_back(picture.substr(at, 64));
  }
  const std::filesystem::path download_dir = app_folders_of(home_).download_dir;
  const auto on_disk = find_byte_runs_below(home_.path(), traces, {download_dir});
  EXPECT_TRUE(on_disk.empty()) << "the program's folders hold:\n" << describe(on_disk);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.path())) {
    if (entry.path().string().starts_with(download_dir.string())) continue;
    const auto named = find_byte_runs(entry.path().string(), secrets);
    EXPECT_TRUE(named.empty()) << "a path in the program's folders names the file: " << entry.path();
  }
  EXPECT_TRUE(read_file(copy) == picture) << "the user's downloaded copy stays";

  // The records themselves stay, with their fixed words; only the user's values are replaced.
  for (const std::string_view text :
       {"create_upload_one_file_task; file_path=<redacted ", "-> upload_file", "-> create_thumbnail",
        "full dst path:<redacted ", "-> rename_file", "-> move_files", "-> search"}) {
    EXPECT_NE(log_text.find(text), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace orvel_depot_lib::test
