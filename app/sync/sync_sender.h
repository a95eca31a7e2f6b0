// The sync request sender: the one place that talks to the sync server.
//
// send_sync_request signs one request, posts it in up to three attempts and returns the data of the
// reply; handle_sync_req does the same with the stored configuration and hands the data to the apply
// step. Both block the calling thread (run them on a worker) and keep nothing between calls; any number
// may run at once. Every attempt opens a connection of its own (none is kept for the next), has a connect
// time-out of 30 s and a stall limit (under 1 byte/s for 60 s) but no overall deadline, follows no
// redirect, speaks only http and https, and refuses replies over 64 MiB.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/error.h"
#include "app/serial/sync_messages.h"
#include "app/sync/sync_url.h"
#include "platform/http/http_client.h"

namespace orvel_depot_lib::sync {

inline constexpr int SYNC_ATTEMPTS = 3;

// Stores the rows of a reply in the catalog.
using SyncResultHandler = std::function<Result<void>(const serial::SyncResultData&)>;

// A reply that carried data: the envelope's code as the server sent it (absent when it sent none), and
// the data.
struct SyncReply {
  std::optional<std::string> code;
  serial::SyncResultData data;
};

// What the server said of a request whose reply data was applied: the envelope's code. A push answered
// "FAIL" was refused, whatever data came with it.
struct SyncOutcome {
  std::optional<std::string> code;
  bool refused() const { return code == "FAIL"; }
};

// The transfer limits of every sync request (pulls, pushes and the set-up's queries).
http::Limits sync_limits();

// Posts `request` to `url` (the whole text, query included, in the form its parse gives) signed with the
// two plain keys; an address with user info or a backslash is refused (SyncError) unsent. The first
// reply that carries data, or SyncError, ReqwestError, SyncResultToJsonError or
// SyncConfigUnauthorizedError. Every attempt runs under `limits`.
Result<SyncReply> send_sync_exchange(std::string_view url, const serial::SyncRequest& request,
                                     std::string_view access_key, std::string_view secret_key,
                                     const http::Limits& limits = sync_limits());
// send_sync_exchange, keeping only the reply's data.
Result<serial::SyncResultData> send_sync_request(std::string_view url, const serial::SyncRequest& request,
                                                 std::string_view access_key, std::string_view secret_key,
                                                 const http::Limits& limits = sync_limits());

// Sends `request` to the configured server (scheme, host, port and path only) and applies the reply with
// `apply`; the reply's code. A configuration that cannot be read or used fails with get_sync_service_url's
// error, nothing sent.
Result<SyncOutcome> handle_sync_req(const SyncConfigLoader& load_config, const SyncResultHandler& apply,
                             const serial::SyncRequest& request);

}  // namespace orvel_depot_lib::sync
