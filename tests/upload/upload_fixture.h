// Shared pieces of the upload tests: an unlocked catalog of its own with a user code of its own (so its
// objects meet no other test's in the shared bucket), stores on s3rver or on a test's own HTTPS server,
// the rows of a file queued for upload, and readers of what ended up in the store and on disk.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "app/catalog/index_db.h"
#include "app/catalog/key_custody.h"
#include "app/gfile/chunk_cipher.h"
#include "app/gfile/object_storage/object_operations.h"
#include "app/gfile/object_storage/sigv4.h"
#include "app/gfile/tables/file_info_table.h"
#include "app/gfile/tables/file_meta_table.h"
#include "app/gfile/tables/upload_task_table.h"
#include "app/settings/credentials.h"
#include "app/settings/tables/settings_table.h"
#include "app/settings/tables/store_info_table.h"
#include "core/encoding.h"
#include "core/random.h"
#include "core/ulid.h"
#include "platform/http/http_client.h"
#include "tests/store/store_fixture.h"
#include "tests/support/catalog_fixture.h"
#include "tests/support/file_content.h"

namespace orvel_depot_lib::test {

using orvel_depot_lib::testing::random_content;
using orvel_depot_lib::testing::read_file;
using orvel_depot_lib::testing::write_file;

// The object `key` below `user_code` in the s3rver test bucket; none when it is absent.
inline std::optional<std::string> s3rver_object(const std::string& user_code, const std::string& key) {
  const gfile::StoreAccess store{"S3RVER", "x", "us-east-1", "orvel-test",
                                 "127.0.0.1:" + std::to_string(service_port("s3_port"))};
  const gfile::ObjectKeys keys([&] { return Result<std::optional<std::string>>(std::optional(user_code)); });
  auto url = gfile::get_object_presigned_url(store, keys, key);
  if (!url) return std::nullopt;
  http::Request get;
  get.method = "GET";
  get.url = *url;
  http::Limits limits = gfile::StoreClient::limits();
  limits.max_reply_bytes = 64 << 20;
  auto reply = http::send(get, limits);
  if (!reply || reply->status != 200) return std::nullopt;
  return reply->body;
}

// The keys of the s3rver test bucket's objects below `user_code` + "/" + `prefix`, as the program names them
// (without the user code); empty when none, or when the listing fails (which fails the test).
inline std::vector<std::string> s3rver_keys(const std::string& user_code, const std::string& prefix = "") {
  const std::string host = "127.0.0.1:" + std::to_string(service_port("s3_port"));
  const gfile::SigningTarget target{.method = "GET", .host = host, .path = "/orvel-test", .region = "us-east-1"};
  http::Request list;
  list.method = "GET";
  // s3rver checks no signature, so the listing's own parameters may follow the signed ones unsigned.
  list.url = "https://" + host + "/orvel-test?" +
             gfile::presign_query({"S3RVER", "x"}, target, std::chrono::system_clock::now(), 60) +
             "&list-type=2&max-keys=1000&prefix=" + gfile::uri_encode(user_code + "/" + prefix, false);
  http::Limits limits = gfile::StoreClient::limits();
  limits.max_reply_bytes = 16 << 20;
  auto reply = http::send(list, limits);
  EXPECT_TRUE(reply && reply->status == 200) << (reply ? reply->body : reply.error().debug());
  if (!reply || reply->status != 200) return {};
  EXPECT_EQ(reply->body.find("<IsTruncated>true</IsTruncated>"), std::string::npos) << "more keys than one page";
  std::vector<std::string> keys;
  const std::regex key_form("<Key>" + user_code + "/([^<]*)</Key>");
  for (std::sregex_iterator it(reply->body.begin(), reply->body.end(), key_form), end; it != end; ++it) {
    keys.push_back((*it)[1]);
  }
  return keys;
}

// A file row with its meta and task rows, as the upload task creation writes them.
struct QueuedFile {
  std::string path;
  gfile::FileInfo info;
  gfile::FileMeta meta;
  gfile::FileUploadTask task;
};

class UploadCatalog {
 public:
  UploadCatalog() {
    trust_test_ca();
    catalog_.unlock();
    EXPECT_TRUE(index_db::open_index_db(ctx(), catalog_.data_dir()));
    user_code_ = "u" + new_ulid(1);
    auto settings = settings::new_settings_row(1, "tester", std::string(testing::TEST_COLUMN_NONCE), user_code_, "");
    EXPECT_TRUE(settings && settings::SettingsTable::insert(ctx().db, *settings));
    std::filesystem::create_directories(upload_dir());
    s3_store_ = add_store("127.0.0.1:" + std::to_string(service_port("s3_port")));
  }

  AppContext& ctx() { return catalog_.ctx(); }
  testing::TestCatalog& catalog() { return catalog_; }
  const std::string& user_code() const { return user_code_; }
  const std::string& s3_store() const { return s3_store_; }
  std::filesystem::path upload_dir() const { return catalog_.cache_dir() / "upload"; }
  std::filesystem::path download_work_dir() const { return catalog_.cache_dir() / "download"; }
  std::filesystem::path local_data_dir() const { return catalog_.local_data_dir(); }
  std::filesystem::path source_dir() const { return catalog_.dir().path(); }

  // A store row for `endpoint` with the s3rver keys, sealed as the settings do; its id.
  std::string add_store(const std::string& endpoint) {
    auto sealed = settings::seal_credentials(ctx(), "S3RVER", "upload-secret-key");
    EXPECT_TRUE(sealed);
    const std::string id = new_ulid(2);
    auto row = settings::new_store_info_row(id, 9, "store", sealed->access_key, sealed->secret_key, sealed->nonce,
                                            "us-east-1", "orvel-test", endpoint);
    EXPECT_TRUE(row && settings::StoreInfoTable::insert(ctx().db, *row));
    return id;
  }

  // Writes `content` as a local file and the rows of its upload, waiting.
  QueuedFile queue_file(const std::string& name, const std::string& content, const std::string& store_id,
                        const std::string& pid = "0") {
    QueuedFile q;
    q.path = (source_dir() / name).string();
    write_file(q.path, content);
    auto info = gfile::new_file_info(pid, -31073, true, 0, 0, 0, static_cast<std::int64_t>(content.size()), store_id,
                                     Bytes(name.begin(), name.end()), "bin");
    EXPECT_TRUE(info && gfile::FileInfoTable::insert(ctx().db, *info));
    q.info = *info;
    auto meta = gfile::new_file_meta(*info->id, hex_encode(*random_bytes(19)), as_bytes(q.path));
    EXPECT_TRUE(meta && gfile::FileMetaTable::insert(ctx().db, *meta));
    q.meta = *meta;
    auto task = gfile::new_file_upload_task(*info->id, Bytes(q.path.begin(), q.path.end()),
                                            static_cast<std::int64_t>(content.size()),
                                            static_cast<std::int64_t>(gfile::sealed_chunk_len(content.size(), 16384)));
    EXPECT_TRUE(task && gfile::FileUploadTaskTable::insert(ctx().db, *task));
    q.task = *task;
    return q;
  }

  std::optional<gfile::FileUploadTask> task(const std::string& id) {
    auto row = gfile::FileUploadTaskTable::select_by_id(ctx().db, id);
    return row ? *row : std::nullopt;
  }
  std::optional<gfile::FileInfo> file(const std::string& id) {
    auto row = gfile::FileInfoTable::select_by_id(ctx().db, id);
    return row ? *row : std::nullopt;
  }

  // The object `key` below this catalog's user code on s3rver; none when it is absent.
  std::optional<std::string> object(const std::string& key) { return s3rver_object(user_code_, key); }

  // The main key as the chunk cipher takes it.
  gfile::ChunkKey chunk_key() {
    auto key = get_main_secret_key(ctx());
    gfile::ChunkKey out{};
    std::copy(key->bytes.begin(), key->bytes.end(), out.begin());
    return out;
  }

  // The nonce that `q`'s meta row holds now (each upload attempt stores its own).
  std::string stored_nonce(const QueuedFile& q) {
    auto meta = gfile::FileMetaTable::select_by_file_id(ctx().db, *q.info.id);
    return meta && *meta ? (*meta)->nonce.value_or("") : "";
  }

  // The plain content of the chunk objects of `q`, opened under its stored prefix; "<missing i>" or
  // "<unopenable i>" in place of a chunk that is absent or does not open.
  std::string opened_objects(const QueuedFile& q, std::uint64_t chunks) {
    std::string out;
    const auto prefix = gfile::parse_nonce_prefix(stored_nonce(q));
    if (!prefix) return "<bad nonce>";
    for (std::uint64_t i = 0; i < chunks; ++i) {
      auto sealed = object(*q.info.object_key + "/" + std::to_string(i));
      if (!sealed) return out + "<missing " + std::to_string(i) + ">";
      Bytes plain;
      if (!gfile::open_chunk(chunk_key(), gfile::chunk_stream_prefix(*prefix, i), as_bytes(*sealed), 16384,
                             plain)) {
        return out + "<unopenable " + std::to_string(i) + ">";
      }
      out += as_text(plain);
    }
    return out;
  }

 private:
  testing::TestCatalog catalog_;
  std::string user_code_;
  std::string s3_store_;
};

}  // namespace orvel_depot_lib::test
