#include "app/sync/setup_query.h"

#include "app/sync/sync_sender.h"

namespace orvel_depot_lib::sync {
namespace {

// A query for every row of the table of row type R: one row carrying only the mtime mark 0.
template <class R>
serial::SyncRequest query_from_start() {
  R mark;
  mark.mtime = 0;
  return {.cmd = serial::SyncCmd::Query, .data = std::vector<R>{mark}};
}

}  // namespace

Result<serial::SyncResultData> query_remote_settings(std::string_view url, std::string_view access_key,
                                                     std::string_view secret_key) {
  return send_sync_request(url, query_from_start<serial::Settings>(), access_key, secret_key);
}

Result<serial::SyncResultData> query_remote_store_infos(std::string_view url, std::string_view access_key,
                                                        std::string_view secret_key) {
  return send_sync_request(url, query_from_start<serial::StoreInfo>(), access_key, secret_key);
}

}  // namespace orvel_depot_lib::sync
