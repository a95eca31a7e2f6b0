/*
 * Builds the store list item shown to the interface from a stored row, withholding the whole item
 * rather than returning it half filled.
 */
#include "app/serial/settings_rows.h"

namespace orvel_depot_lib::serial {

std::optional<std::string> mask_key(std::string_view stored) {
  // This check also keeps size() - 4 below from wrapping. For example, 0123456789ab becomes
  // 0123***89ab.
  if (stored.size() < 4) return std::nullopt;
  std::string masked(stored.substr(0, 4));
  masked += "***";
  masked += stored.substr(stored.size() - 4);
  return masked;
}

std::optional<StoreInfoResponse> to_store_info_response(const StoreInfo& row) {
  // The nonce, the times and src are not tested, because the reply has no place for them; a row
  // lacking those is still listed.
  if (!row.access_key || !row.secret_key || !row.id || !row.type_id || !row.name || !row.region ||
      !row.bucket_name || !row.endpoint) {
    return std::nullopt;
  }
  auto access_key = mask_key(*row.access_key);
  auto secret_key = mask_key(*row.secret_key);
  if (!access_key || !secret_key) return std::nullopt;
  return StoreInfoResponse{.id = *row.id,
                           .store_type = std::to_string(*row.type_id),
                           .name = *row.name,
                           .access_key = std::move(*access_key),
                           .secret_key = std::move(*secret_key),
                           .region = *row.region,
                           .bucket_name = *row.bucket_name,
                           .endpoint = *row.endpoint};
}

}  // namespace orvel_depot_lib::serial
