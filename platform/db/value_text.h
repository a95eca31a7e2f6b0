// Text forms of DbValue: compact JSON, the stored text of lists and maps, and their parsing back.
//
// A list is stored as its compact JSON text, so a list of byte values 104, 105 is the text [104,105] and
// an empty list is []. A map is stored as a JSON object with real JSON escaping, entries in their order.
// Reading back is by the column's declared kind (see parse_byte_list / parse_json_map): a text is only
// ever turned into a list or a map when its column is declared for one. Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "platform/db/value.h"

namespace orvel_depot_lib::db {

// Appends the compact JSON form of `value`: no blanks, Text as an escaped JSON string, Bytes as an array
// of numbers, Ext as its inner value, non-finite floats as null, non-Text map keys as their JSON text.
void append_json(std::string& out, const DbValue& value);
std::string to_json(const DbValue& value);

// The arguments as a compact JSON array for logs: every list, byte string and redacted value is written
// as the text "<redacted n bytes>", so no byte column's content reaches a log; a text longer than
// log::QUOTED_MAX_BYTES is written cut short with its length (platform/log/quote.h).
std::string args_log_json(const DbArray& args);

// A value that binds as `value` but never shows in a log (credentials, check values).
DbValue redacted(DbValue value);
// True for a value made by redacted().
bool is_redacted(const DbValue& value);

// "[n,n,...]" with every n a decimal 0..255 (no blanks, no signs) → a list of U32 byte values; else none.
std::optional<DbArray> parse_byte_list(std::string_view text);
// The same form read straight into bytes, for callers that need no DbValues.
std::optional<Bytes> parse_byte_list_bytes(std::string_view text);
// The same into a buffer the caller keeps between calls; false (and `out` unspecified) when the form
// is wrong.
bool parse_byte_list_into(std::string_view text, Bytes& out);
// A JSON object → a Map (entries in text order); anything else, or JSON that does not parse → none.
std::optional<DbMap> parse_json_map(std::string_view text);

}  // namespace orvel_depot_lib::db
