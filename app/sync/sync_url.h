// The sync server's address: parsing the configured URL into the pieces requests use.
//
// parse_sync_url follows the URL Standard (WHATWG) for the http and https schemes: scheme and domain in
// lower case (a non-ASCII domain in its ASCII form), IPv4 and IPv6 hosts in their canonical form, the
// path with dot segments resolved and percent-encoded, a default port counting as no port. Only http and
// https are accepted, and plain http only for a loopback host. Both functions keep no state and may run
// on any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/error.h"
#include "app/serial/settings_rows.h"

namespace orvel_depot_lib::sync {

struct SyncUrlParts {
  std::string scheme;  // "http" or "https"
  std::string host;    // host ":" explicit port
  std::string path;    // "/" at least
  std::string query;   // "?" and the percent-encoded query, or empty without one
  bool has_user_info = false;
};

// Loads the sync configuration with its keys in plain text (SyncConfigNotExistsError when there is none).
using SyncConfigLoader = std::function<Result<serial::SyncConfig>()>;

// The pieces of `text`; SyncConfigInvalidUrlError when it does not parse (logged), has no explicit port,
// is not http or https, or is plain http to a host that is not a loopback address.
Result<SyncUrlParts> parse_sync_url(std::string_view text);

// parse_sync_url of the configured URL; the loader's error unchanged, SyncConfigInvalidUrlError without
// a URL.
Result<SyncUrlParts> get_sync_service_url(const SyncConfigLoader& load_config);

}  // namespace orvel_depot_lib::sync
