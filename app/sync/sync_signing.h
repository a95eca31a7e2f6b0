// Signing of sync requests: the proof that the sender holds the sync secret key and that the body and
// the addressing were not changed on the way.
//
// Pure function of its arguments: safe from any thread; nothing is cached. The key prefix joined in front
// of the secret key is a setting (ORVEL_DEPOT_SYNC_KEY_PREFIX, default "ovl") that the sync server must
// share.
#pragma once

#include <string>
#include <string_view>

#include "core/bytes.h"

namespace orvel_depot_lib::sync {

inline constexpr const char* SYNC_KEY_PREFIX_SETTING = "ORVEL_DEPOT_SYNC_KEY_PREFIX";
inline constexpr std::string_view DEFAULT_SYNC_KEY_PREFIX = "ovl";

struct SyncSignature {
  std::string content_sha256;  // header "x-ovl-content-sha256"
  std::string date;            // header "x-ovl-date"
  std::string authorization;   // header Authorization
};

// The key prefix in force: the setting, or "ovl" when it is unset or empty.
std::string sync_key_prefix();

// The three signing values of one request to `host` (host ":" port) and `path`, with `date` the UTC day
// as YYYY-MM-DD. Never fails; the Authorization value carries the access key, never the secret key.
SyncSignature sign_sync_request(std::string_view access_key, std::string_view secret_key, std::string_view host,
                                std::string_view path, ByteView body, std::string_view date,
                                std::string_view key_prefix);
SyncSignature sign_sync_request(std::string_view access_key, std::string_view secret_key, std::string_view host,
                                std::string_view path, ByteView body, std::string_view date);

}  // namespace orvel_depot_lib::sync
