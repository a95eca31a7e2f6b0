// The sync request body, the reply envelope's data, and the rows the sync transport reads or keeps.
//
// Stand-ins until the shared serialisation types land: rows travel as JSON values already in their row
// form, so the transport can be built and tested without the row types. Plain values: no sharing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/expected.h"

namespace orvel_depot_lib::sync {

enum class SyncCmd { Query, Sync };

struct SyncRequest {
  float version = 1.0F;
  SyncCmd cmd = SyncCmd::Query;
  std::string variant;                                      // "FileInfos", ..., "StoreInfos"
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
};

// The data of a reply: one variant ("Message" or a table's) and its content.
struct SyncResultData {
  std::string variant;
  nlohmann::ordered_json content;
};

// The sync configuration with its keys in plain text.
struct SyncConfig {
  std::optional<std::string> url;
  std::optional<std::string> access_key;
  std::optional<std::string> secret_key;
  std::optional<std::string> nonce;
};

// Per-table sync progress: pull mark `from_mtime`, push mark `to_mtime`.
struct SyncStatus {
  std::optional<std::string> name;
  std::optional<std::uint64_t> from_mtime;
  std::optional<std::uint64_t> to_mtime;
};

// A JSON writer's or reader's failure.
struct JsonError {
  std::string text;
};

// The request body: compact JSON {"version":1.0,"cmd":...,"data":{variant:[rows]}}; a message when a row
// holds text that is not UTF-8.
Expected<std::string, JsonError> serialize_sync_request(const SyncRequest& request);
// A text for logs naming the fields version, cmd and data in that order.
std::string debug_text(const SyncRequest& request);
// Reads a reply envelope {code, msg, data}; only blanks may follow the document. The data is nullopt
// when it is null or missing; an unknown variant, a bare string or a second member fails.
Expected<std::optional<SyncResultData>, std::string> read_sync_reply(std::string_view body);

}  // namespace orvel_depot_lib::sync
