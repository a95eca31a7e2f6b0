/*
 * Builds a store row in memory from already sealed keys and one clock reading, without touching
 * the database.
 */
#include "app/settings/tables/store_info_table.h"

namespace orvel_depot_lib::settings {

Result<StoreInfo> new_store_info_row(std::string id, std::int32_t type_id, std::string name, std::string access_key,
                                     std::string secret_key, std::string nonce, std::string region,
                                     std::string bucket_name, std::string endpoint, const gfile::RowClock& clock) {
  auto now = gfile::now_millis(clock);
  if (!now) return now.error();
  StoreInfo row;
  row.id = std::move(id);
  row.type_id = type_id;
  row.name = std::move(name);
  row.access_key = std::move(access_key);
  row.secret_key = std::move(secret_key);
  // Must be the nonce both keys were sealed under: the row is the place it is kept, and they
  // cannot be opened with another one.
  row.nonce = std::move(nonce);
  row.region = std::move(region);
  row.bucket_name = std::move(bucket_name);
  row.endpoint = std::move(endpoint);
  row.ctime = row.mtime = *now;
  row.src = "";
  return row;
}

}  // namespace orvel_depot_lib::settings
