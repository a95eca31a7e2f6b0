/*
 * Turns a sync request into its JSON body or a log text and reads the data out of a reply. Both
 * texts use the same command names, and ordered JSON keeps members in the order they are added.
 * Exceptions thrown while writing the body or parsing a reply are caught here and handed back as
 * error values.
 */
#include "app/sync/sync_messages_shim.h"

#include <array>

namespace orvel_depot_lib::sync {
namespace {

constexpr std::array<std::string_view, 8> RESULT_VARIANTS = {
    "Message", "FileInfos", "FileMetas", "FileStars", "Playlists", "FileTags", "Settings", "StoreInfos"};

std::string_view cmd_name(SyncCmd cmd) { return cmd == SyncCmd::Query ? "Query" : "Sync"; }

nlohmann::ordered_json to_json(const SyncRequest& request) {
  nlohmann::ordered_json body;
  body["version"] = request.version;
  body["cmd"] = cmd_name(request.cmd);
  // The first index creates the missing member and the second makes it an object, so it holds
  // exactly one entry, named after the variant.
  body["data"][request.variant] = request.rows;
  return body;
}

}  // namespace

Expected<std::string, JsonError> serialize_sync_request(const SyncRequest& request) {
  try {
    return to_json(request).dump();
  } catch (const nlohmann::json::exception& e) {
    return Unexpected(JsonError{e.what()});
  }
}

std::string debug_text(const SyncRequest& request) {
  // Text that is not UTF-8 is replaced rather than thrown on, so a request that cannot be
  // serialised can still be logged. The version prints with six decimals: 1.0 becomes 1.000000.
  return "SyncRequest { version: " + std::to_string(request.version) + ", cmd: " + std::string(cmd_name(request.cmd)) +
         ", data: " + request.variant + "(" +
         request.rows.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ") }";
}

Expected<std::optional<SyncResultData>, std::string> read_sync_reply(std::string_view body) {
  nlohmann::ordered_json envelope;
  try {
    envelope = nlohmann::ordered_json::parse(body.begin(), body.end());
  } catch (const nlohmann::json::exception& e) {
    return Unexpected(std::string(e.what()));
  }
  if (!envelope.is_object()) return Unexpected(std::string("the reply is not an object"));
  const auto data = envelope.find("data");
  if (data == envelope.end() || data->is_null()) return std::optional<SyncResultData>();
  if (data->is_string()) return Unexpected(std::string("invalid type: unit variant, expected newtype variant"));
  // Both {} and an object with two variants fail here, which makes reading the first member below
  // valid.
  if (!data->is_object() || data->size() != 1) return Unexpected(std::string("expected value"));
  const std::string name = data->begin().key();
  const nlohmann::ordered_json& content = data->begin().value();
  bool known = false;
  for (std::string_view v : RESULT_VARIANTS) known = known || v == name;
  if (!known) return Unexpected("unknown variant `" + name + "`");
  // Only the outer kind is checked; the array's elements pass through unexamined.
  if (name == "Message" ? !content.is_string() : !content.is_array()) {
    return Unexpected(std::string(name == "Message" ? "expected a string" : "expected a sequence"));
  }
  return std::optional<SyncResultData>(SyncResultData{name, content});
}

}  // namespace orvel_depot_lib::sync
