// Compact JSON text output: the one place that decides how texts, integers and byte strings are
// written by the row writers, the sync messages and the result envelope.
//
// Texts: '"' and '\' escaped with a backslash; U+0008, U+0009, U+000A, U+000C, U+000D as \b \t \n \f \r;
// other characters below U+0020 as \u00xx (lowercase hex); everything else, "/", U+007F and non-ASCII
// included, as its UTF-8 bytes. A byte sequence that is not UTF-8 is written as U+FFFD (one per maximal
// ill-formed subsequence), so the output is always valid JSON. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/bytes.h"

namespace orvel_depot_lib::serial {

// Appends `text` as a JSON string, quotes included.
void append_json_string(std::string& out, std::string_view text);
// Appends a decimal integer: no leading zeros, no plus sign, no exponent.
void append_json_integer(std::string& out, std::int64_t value);
void append_json_unsigned(std::string& out, std::uint64_t value);
// Appends a byte string as the array of its byte values, "[104,105]"; "[]" when empty.
void append_json_bytes(std::string& out, ByteView bytes);

}  // namespace orvel_depot_lib::serial
