// The store_info table: one StoreInfo row per object store the user added (keys kept sealed, as hex
// text, under the row's own nonce), its constructor and its statements, including the sync push page
// and the merge of pulled rows. The table never seals or opens anything itself.
//
// Stateless; the statements run on the executor passed in and are as thread-safe as it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.h"
#include "app/gfile/tables/row_clock.h"
#include "app/gfile/tables/row_ops.h"
#include "app/serial/settings_rows.h"

namespace orvel_depot_lib::settings {

using serial::StoreInfo;

// A new row with every field present (the keys already sealed by the caller): ctime = mtime = one
// clock reading, src "".
Result<StoreInfo> new_store_info_row(std::string id, std::int32_t type_id, std::string name, std::string access_key,
                                     std::string secret_key, std::string nonce, std::string region,
                                     std::string bucket_name, std::string endpoint,
                                     const gfile::RowClock& clock = gfile::system_row_clock());

struct StoreInfoSpec {
  static constexpr std::string_view NAME = "store_info";
  static constexpr gfile::ByIdLimit BY_ID = gfile::ByIdLimit::None;
};

class StoreInfoTable : private gfile::RowOps<StoreInfo, StoreInfoSpec> {
 public:
  using RowOps::insert;
  using RowOps::insert_list;
  using RowOps::insert_or_update_without_sync;
  using RowOps::select_by_mtime;
  using RowOps::table_name;
  using RowOps::update_by_column;

  // Every store row, in the database's order ("select * from store_info ").
  static Result<std::vector<StoreInfo>> select_all_store_info(db::Executor& ex) { return select_all_with(ex, " "); }
  // The store with this id, or none; Db when several rows have it.
  static Result<std::optional<StoreInfo>> select_store_info_by_id(db::Executor& ex, std::string_view id) {
    return select_by_id(ex, id);
  }
};

}  // namespace orvel_depot_lib::settings
