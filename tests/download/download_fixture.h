// A set-up catalog (settings row, user code, the s3rver store, the main key unlocked) in which tests
// place files the way an upload leaves them: the catalog rows, and chunk objects sealed with the chunk
// format and put into s3rver. Also readers of what a download leaves behind.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/catalog/key_custody.h"
#include "app/gfile/chunk_cipher.h"
#include "app/gfile/object_storage/object_operations.h"
#include "app/gfile/store_access.h"
#include "app/gfile/tables/download_task_table.h"
#include "app/gfile/tables/file_info_table.h"
#include "app/gfile/tables/file_meta_table.h"
#include "app/settings/settings_api.h"
#include "app/settings/store_service.h"
#include "core/random.h"
#include "tests/store/setup/setup_fixture.h"
#include "tests/support/file_content.h"

namespace orvel_depot_lib::test {

using orvel_depot_lib::testing::random_content;
using orvel_depot_lib::testing::read_file;

struct StoredFile {
  std::string id;
  std::string content;
  serial::FileInfo info;
  serial::FileMeta meta;
};

class DownloadCatalog : public ::testing::Test {
 protected:
  void SetUp() override {
    auto set_up = settings::app_setup(ctx(), setup_args());
    ASSERT_EQ(set_up.code.value_or(""), "SUCCESS") << set_up.to_json();
    auto stores = setup_.stores();
    ASSERT_EQ(stores.size(), 1u);
    store_id_ = *stores.front().id;
  }

  AppContext& ctx() { return setup_.ctx(); }
  std::filesystem::path local_dir() const { return setup_.catalog().local_data_dir(); }
  std::filesystem::path download_root() { return *ctx().download_dir.get(); }
  Bytes root_bytes() {
    const std::string root = download_root().string();
    return Bytes(root.begin(), root.end());
  }
  std::filesystem::path chunk_dir(const std::string& id) { return setup_.catalog().cache_dir() / "download" / id; }

  // A folder row in status 1.
  std::string add_folder(const std::string& name, const std::string& pid = "0") {
    model::CreateDirectoryPayload payload{.name = name, .pid = pid, .is_encrypt = false, .store_id = store_id_};
    auto row = gfile::new_dir(payload);
    EXPECT_TRUE(row);
    row->status = 1;
    row->store_id = store_id_;
    EXPECT_TRUE(gfile::FileInfoTable::insert(ctx().db, *row));
    return *row->id;
  }

  // A file of `content` in folder `pid`, its rows written and its chunks sealed into s3rver.
  StoredFile add_file(const std::string& name, std::string content, const std::string& pid = "0",
                      const std::string& media_type = "bin", std::uint64_t chunk_len = gfile::CHUNK_LEN) {
    StoredFile f;
    auto row = gfile::new_file_info(pid, 999, true, 0, 0, 0, static_cast<std::int64_t>(content.size()), store_id_,
                                    Bytes(name.begin(), name.end()), media_type);
    EXPECT_TRUE(row);
    row->status = 1;
    // The rows are older than anything the test writes to disk afterwards.
    row->mtime = *row->mtime - 5000;
    EXPECT_TRUE(gfile::FileInfoTable::insert(ctx().db, *row));
    auto meta = gfile::new_file_meta(*row->id, *random_hex(19), as_bytes(std::string_view("/src/" + name)));
    EXPECT_TRUE(meta);
    meta->chunk_len = chunk_len;
    EXPECT_TRUE(gfile::FileMetaTable::insert(ctx().db, *meta));
    f.id = *row->id;
    f.info = *row;
    f.meta = *meta;
    f.content = std::move(content);
    const std::uint64_t count = (f.content.size() + chunk_len - 1) / chunk_len;
    for (std::uint64_t i = 0; i < count; ++i) put_raw(*row->object_key + "/" + std::to_string(i), sealed_chunk(f, i));
    return f;
  }

  // Chunk i of the file as the upload seals it.
  std::string sealed_chunk(const StoredFile& f, std::uint64_t i, bool thumbnail = false) {
    const std::uint64_t chunk_len = f.meta.chunk_len.value_or(gfile::CHUNK_LEN);
    const std::string_view plain =
        std::string_view(f.content).substr(std::min<std::size_t>(i * chunk_len, f.content.size()), chunk_len);
    return seal(f, plain, i, thumbnail);
  }
  std::string seal(const StoredFile& f, std::string_view plain, std::uint64_t i, bool thumbnail = false) {
    auto key = get_main_secret_key(ctx());
    EXPECT_TRUE(key);
    auto prefix = *gfile::parse_nonce_prefix(*f.meta.nonce);
    if (thumbnail) prefix = gfile::thumbnail_prefix(prefix);
    Bytes sealed;
    gfile::seal_chunk(key->bytes, gfile::chunk_stream_prefix(prefix, i), as_bytes(plain), gfile::BUFFER_LEN, sealed);
    return std::string(sealed.begin(), sealed.end());
  }

  // Puts `bytes` as the object `key` (below the user code) into s3rver.
  void put_raw(const std::string& key, const std::string& bytes) {
    const auto path = scratch_.path() / ("put-" + std::to_string(puts_++));
    std::ofstream(path, std::ios::binary) << bytes;
    auto store = gfile::open_catalog_store(ctx(), store_id_);
    ASSERT_TRUE(store);
    ASSERT_TRUE(gfile::put_object(*store, object_keys_of(ctx()), key, path.string(), "0", nullptr));
    std::filesystem::remove(path);
  }

  // Points the file at a store of its own on 127.0.0.1:port (a test server).
  void move_to_local_store(const StoredFile& f, int port) {
    model::StoreInfoPayload payload{.store_type = 9, .name = "local", .access_key = STORE_ACCESS_KEY,
                                    .secret_key = STORE_SECRET_KEY, .region = "us-east-1",
                                    .bucket_name = "orvel-test", .endpoint = "127.0.0.1:" + std::to_string(port)};
    auto id = settings::insert_store_info(ctx(), nullptr, payload);
    ASSERT_TRUE(id);
    serial::FileInfo row;
    row.id = f.id;
    row.store_id = *id;
    ASSERT_TRUE(gfile::FileInfoTable::update_by_column(ctx().db, row, "id"));
  }

  void set_mtime(const std::string& id, std::uint64_t mtime) {
    serial::FileInfo row;
    row.id = id;
    row.mtime = mtime;
    ASSERT_TRUE(gfile::FileInfoTable::update_by_column(ctx().db, row, "id"));
  }

  std::vector<serial::FileDownloadTask> tasks() {
    auto rows = gfile::select_rows<serial::FileDownloadTask>(ctx().db, "select * from file_download_task");
    EXPECT_TRUE(rows);
    return rows ? *rows : std::vector<serial::FileDownloadTask>{};
  }

  // Waits until no task is waiting or downloading (at most `limit`).
  void wait_for_tasks(std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      bool pending = false;
      for (const auto& t : tasks()) pending = pending || t.status == 0 || t.status == 4;
      if (!pending) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "downloads did not finish";
  }

  // Files in `dir` (recursively) whose names are neither temporaries nor absent.
  static std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); ++it) {
      if (it->is_regular_file()) names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  SetupCatalog setup_;
  orvel_depot_lib::testing::TempDir scratch_;
  std::string store_id_;
  int puts_ = 0;
};

}  // namespace orvel_depot_lib::test
