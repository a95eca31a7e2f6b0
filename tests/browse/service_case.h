// ServiceCase: a real unlocked catalog with its name index and one store, and helpers that put
// entries straight into file_info, for the tests of the file service and the browsing commands.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "app/catalog/index_db.h"
#include "app/gfile/tables/file_info_table.h"
#include "app/settings/tables/store_info_table.h"
#include "tests/support/index_reader.h"
#include "tests/tables/catalog_case.h"

namespace orvel_depot_lib::gfile::testing {

inline constexpr const char* STORE_ID = "01HSTORE00000000000000000A";

class ServiceCase : public CatalogCase {
 protected:
  void SetUp() override {
    CatalogCase::SetUp();
    ASSERT_TRUE(index_db::open_index_db(ctx(), *ctx().data_dir.get()));
    auto store = ok(settings::new_store_info_row(STORE_ID, 9, "s3", "0123456789ab", "abcdef012345",
                                                 "000000000000000000000000", "us-east-1", "bucket", "127.0.0.1:1"));
    ok(settings::StoreInfoTable::insert(db(), store));
  }

  // Inserts an entry and gives its id; a folder when `file_type` is 0.
  std::string add(const std::string& pid, const std::string& name, std::int16_t file_type = 0,
                  std::uint8_t status = 1, std::int64_t size = 0, std::uint64_t mtime = 1'000) {
    auto row = ok(new_file_info(pid, file_type, true, 0, 0, 0, size, STORE_ID, bytes_of(name),
                                file_type == 0 ? "" : "txt"));
    row.status = status;
    row.mtime = mtime;
    EXPECT_TRUE(FileInfoTable::insert(db(), row)) << name;
    return *row.id;
  }

  FileInfo row_of(const std::string& id) {
    auto row = ok(FileInfoTable::select_by_id(db(), id));
    EXPECT_TRUE(row) << id;
    return row ? *row : FileInfo{};
  }

  std::optional<std::pair<std::string, std::uint8_t>> indexed(const std::string& pid, const std::string& name) {
    return orvel_depot_lib::testing::index_entry_of(ctx(), pid, name);
  }
};

}  // namespace orvel_depot_lib::gfile::testing
