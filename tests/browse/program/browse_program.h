// BrowseProgram: the headless program on a home folder of its own, set up once (first-run set-up
// against s3rver, so the key is unlocked and one store exists), shared by the tests of a suite; and a
// second view of the same catalog from the test process, unlocked with the same password and salt, so
// that tests can put file rows in place (uploads are not this area's concern) and read rows back as
// the program wrote them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_folders.h"
#include "app/catalog/context.h"
#include "app/gfile/tables/file_info_table.h"
#include "tests/support/headless_program.h"
#include "tests/support/temp_dir.h"
#include "app/catalog/context_init.h"
#include "app/catalog/key_custody.h"
#include "app/gfile/tables/file_meta_table.h"
#include "app/gfile/tables/row_ops.h"
#include "app/serial/settings_rows.h"
#include "tests/store/store_fixture.h"

namespace orvel_depot_lib::test {

class BrowseProgram {
 public:
  BrowseProgram();
  ~BrowseProgram();

  const orvel_depot_lib::testing::HeadlessProgram& run() const { return *program_; }
  AppContext& catalog() { return *view_; }
  const AppFolders& folders() const { return folders_; }
  const std::string& store_id() const { return store_id_; }

  // A new folder under `pid` through create_dir; its id.
  std::string folder(const std::string& pid, const std::string& name) const;
  // A finished file row (status 1 unless told) put straight into the catalog, with a meta row; its id.
  std::string file(const std::string& pid, const std::string& name, std::int16_t type = 106, std::uint8_t status = 1,
                   std::int64_t size = 10, std::uint64_t mtime = 1'000);
  // The row as stored now.
  gfile::FileInfo row(const std::string& id);
  // The opened names of the entries of folder `pid`, any status.
  std::vector<std::string> names_in(const std::string& pid);

 private:
  orvel_depot_lib::testing::TempDir home_;
  AppFolders folders_;
  std::unique_ptr<orvel_depot_lib::testing::HeadlessProgram> program_;
  std::unique_ptr<AppContext> view_;
  std::string store_id_;
};

// The names of a page's records, in order.
std::vector<std::string> record_names(const nlohmann::json& page);
// The ids of a page's records (or of an array of items), in order.
std::vector<std::string> record_ids(const nlohmann::json& page);

namespace browse_detail {

inline constexpr const char* PASSWORD = "Pw_browse.42!";

inline nlohmann::json setup_request() {
  return {{"name", "tester"},
          {"password", PASSWORD},
          {"lang", "en"},
          {"cacheSize", 512},
          {"storeType", 9},
          {"storeName", "local s3"},
          {"accessKey", "S3RVER"},
          {"secretKey", "browse-secret-key-value-0123456789"},
          {"region", "us-east-1"},
          {"bucketName", "orvel-test"},
          {"endpoint", "127.0.0.1:" + std::to_string(service_port("s3_port"))},
          {"syncUrl", ""},
          {"syncAccessKey", ""},
          {"syncSecretKey", ""}};
}

}  // namespace browse_detail

inline BrowseProgram::BrowseProgram()
    : folders_(resolve_app_folders([this](std::string_view name) -> std::optional<std::string> {
        if (name == HOME_OVERRIDE_VARIABLE) return home_.path().string();
        return std::nullopt;
      })) {
  program_ = std::make_unique<orvel_depot_lib::testing::HeadlessProgram>(
      home_, std::map<std::string, std::optional<std::string>>{{"ORVEL_DEPOT_CA_FILE", service_text("ca_file")}});
  const nlohmann::json store = program_->data("app_setup", browse_detail::setup_request());
  store_id_ = store.is_string() ? store.get<std::string>() : "";
  EXPECT_FALSE(store_id_.empty());

  view_ = std::make_unique<AppContext>();
  auto started = init_context(*view_, folders_.data_dir, folders_.local_data_dir, folders_.download_dir,
                              folders_.config_dir, folders_.cache_dir, folders_.log_dir);
  EXPECT_TRUE(started) << (started ? "" : started.error());
  auto settings = gfile::select_rows<serial::Settings>(view_->db, "select * from settings");
  EXPECT_TRUE(settings && settings->size() == 1);
  const std::string salt = settings && !settings->empty() ? settings->front().nonce.value_or("") : "";
  EXPECT_TRUE(set_main_secret_key(*view_, browse_detail::PASSWORD, salt));
  view_->column_nonce.set(salt);
}

inline BrowseProgram::~BrowseProgram() {
  view_.reset();
  if (program_) program_->stop();
}

inline std::string BrowseProgram::folder(const std::string& pid, const std::string& name) const {
  const nlohmann::json id =
      program_->data("create_dir", {{"pid", pid}, {"name", name}, {"isEncrypt", true}, {"storeId", store_id_}});
  return id.is_string() ? id.get<std::string>() : "";
}

inline std::string BrowseProgram::file(const std::string& pid, const std::string& name, std::int16_t type,
                                std::uint8_t status, std::int64_t size, std::uint64_t mtime) {
  auto row = gfile::new_file_info(pid, type, true, 0, 0, 0, size, store_id_, Bytes(name.begin(), name.end()), "jpg");
  EXPECT_TRUE(row);
  row->status = status;
  row->mtime = mtime;
  EXPECT_TRUE(gfile::FileInfoTable::insert(view_->db, *row));
  auto meta = gfile::new_file_meta(*row->id, std::string(38, 'a'), as_bytes("/tmp/" + name));
  EXPECT_TRUE(meta && gfile::FileMetaTable::insert(view_->db, *meta));
  return *row->id;
}

inline gfile::FileInfo BrowseProgram::row(const std::string& id) {
  auto row = gfile::FileInfoTable::select_by_id(view_->db, id);
  EXPECT_TRUE(row && *row) << id;
  return row && *row ? **row : gfile::FileInfo{};
}

inline std::vector<std::string> BrowseProgram::names_in(const std::string& pid) {
  auto rows = gfile::select_rows<gfile::FileInfo>(view_->db, "select * from file_info where pid = ?",
                                                  {db::DbValue(pid)});
  std::vector<std::string> names;
  if (rows) {
    for (const auto& r : *rows) names.push_back(gfile::name_string(r));
  }
  return names;
}

inline std::vector<std::string> record_names(const nlohmann::json& page) {
  std::vector<std::string> out;
  const nlohmann::json& records = page.is_object() ? page["records"] : page;
  for (const auto& r : records) out.push_back(r["name"].get<std::string>());
  return out;
}

inline std::vector<std::string> record_ids(const nlohmann::json& page) {
  std::vector<std::string> out;
  const nlohmann::json& records = page.is_object() ? page["records"] : page;
  for (const auto& r : records) out.push_back(r["id"].get<std::string>());
  return out;
}

}  // namespace orvel_depot_lib::test
