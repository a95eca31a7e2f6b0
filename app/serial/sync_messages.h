// The sync messages: the body of every sync request (SyncRequest: version, command, one table's rows)
// and the data of a sync server's reply (SyncResultData: a message text or one table's rows).
//
// Both are externally tagged in JSON: the variant's name is the only key of an object whose value is
// the content, e.g. {"version":1.0,"cmd":"Sync","data":{"FileTags":[]}}. Pure functions; safe from any
// thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/serial/json_reader.h"
#include "app/serial/rows.h"
#include "core/expected.h"

namespace orvel_depot_lib::serial {

// What the server is to do: Query returns the rows changed after the mtime of the one row sent; Sync
// takes the rows sent.
enum class SyncCmd : std::uint8_t { Query = 0, Sync = 1 };

// The rows of one synchronised table; the alternative's index is its tag.
using SyncData = std::variant<std::vector<FileInfo>, std::vector<FileMeta>, std::vector<FileStar>,
                              std::vector<Playlist>, std::vector<FileTag>, std::vector<Settings>,
                              std::vector<StoreInfo>>;
inline constexpr std::array<std::string_view, 7> SYNC_DATA_NAMES = {
    "FileInfos", "FileMetas", "FileStars", "Playlists", "FileTags", "Settings", "StoreInfos"};

// A reply's data: alternative 0 is Message (a text), 1 to 7 the tables of SyncData in the same order.
using SyncResultData = std::variant<std::string, std::vector<FileInfo>, std::vector<FileMeta>, std::vector<FileStar>,
                                    std::vector<Playlist>, std::vector<FileTag>, std::vector<Settings>,
                                    std::vector<StoreInfo>>;
inline constexpr std::array<std::string_view, 8> SYNC_RESULT_DATA_NAMES = {
    "Message", "FileInfos", "FileMetas", "FileStars", "Playlists", "FileTags", "Settings", "StoreInfos"};

struct SyncRequest {
  float version = 1.0F;
  SyncCmd cmd = SyncCmd::Query;
  SyncData data;
  friend bool operator==(const SyncRequest&, const SyncRequest&) = default;
};

// The request body: compact JSON, keys version, cmd, data; the version always with a fraction part.
std::string serialize_sync_request(const SyncRequest& request);

// Reads a reply's data at the reader's position (a value that is not null): exactly one member whose
// key names a variant; a bare variant name, an unknown name, a second member or a malformed row fails
// the whole read with one error text.
Expected<SyncResultData, std::string> deserialize_sync_result_data(JsonReader& reader);

// Writes a reply's data the way a server sends it: {"Message":"..."} or {"FileInfos":[...]}.
void append_sync_result_data(std::string& out, const SyncResultData& data);

// Lets a reply envelope hold the data as a field (JSON only; never stored).
template <>
struct Codec<SyncResultData> {
  static constexpr FieldKind KIND = FieldKind::Json;
  static void to_json(std::string& out, const SyncResultData& v) { append_sync_result_data(out, v); }
  static ReadResult from_json(JsonReader& r, SyncResultData& out) {
    auto data = deserialize_sync_result_data(r);
    if (!data) return std::move(data).error();
    out = std::move(*data);
    return {};
  }
  static void debug(std::string& out, const SyncResultData& v);
};

// Debug texts for logs: "Sync", "FileTags([FileTag { ... }])", "Message(\"...\")",
// "SyncRequest { version: 1.0, cmd: Query, data: ... }".
std::string debug_text(SyncCmd cmd);
std::string debug_text(const SyncData& data);
std::string debug_text(const SyncResultData& data);
std::string debug_text(const SyncRequest& request);

}  // namespace orvel_depot_lib::serial
