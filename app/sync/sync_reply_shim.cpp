/*
 * Walks the reply object member by member with one reader, decoding the data and stepping over
 * everything else. The first reader failure ends the walk and becomes the result.
 */
#include "app/sync/sync_reply_shim.h"

namespace orvel_depot_lib::sync {

Expected<std::optional<serial::SyncResultData>, std::string> read_sync_reply(std::string_view body) {
  serial::JsonReader reader(body);
  if (auto e = reader.start(); !e) return Unexpected(std::move(e).error());
  const auto open = reader.peek();
  if (!open) return Unexpected(reader.fail("EOF while parsing a value"));
  if (*open != '{') return Unexpected(reader.refuse("struct ResponseResult"));
  reader.advance();
  std::optional<serial::SyncResultData> data;
  std::string key;
  for (bool first = true;; first = false) {
    auto more = reader.next_key(first, key);
    if (!more) return Unexpected(std::move(more).error());
    if (!*more) break;
    if (key != "data") {
      // The value must be consumed even though it is unused, or the next key would be looked for
      // in the wrong place.
      if (auto e = reader.skip_value(); !e) return Unexpected(std::move(e).error());
      continue;
    }
    auto null = reader.take_null();
    if (!null) return Unexpected(std::move(null).error());
    if (*null) {
      // When the member is repeated the last one counts, so a null here clears data read earlier.
      data.reset();
      continue;
    }
    auto read = serial::deserialize_sync_result_data(reader);
    if (!read) return Unexpected(std::move(read).error());
    data = std::move(*read);
  }
  if (auto e = reader.finish(); !e) return Unexpected(std::move(e).error());
  return data;
}

}  // namespace orvel_depot_lib::sync
