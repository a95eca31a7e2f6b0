// The per-kind value readers and writers that every row table is built from: how one field value
// becomes a database value, JSON text or debug text, and how it is read back from a database value.
//
// Everything here is a pure function of its input; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/expected.h"
#include "platform/db/value.h"

namespace orvel_depot_lib::serial {

// The outcome of reading one value: nothing on success, else the error text.
using ReadResult = Expected<void, std::string>;

// An integer field type: its name in error texts and its range.
struct IntSpec {
  std::string_view name;
  std::int64_t min;
  std::uint64_t max;
};
inline constexpr IntSpec U8_SPEC{"u8", 0, 0xFF};
inline constexpr IntSpec I16_SPEC{"i16", -0x8000, 0x7FFF};
inline constexpr IntSpec I32_SPEC{"i32", -0x7FFFFFFFLL - 1, 0x7FFFFFFF};
inline constexpr IntSpec U32_SPEC{"u32", 0, 0xFFFFFFFFULL};
inline constexpr IntSpec I64_SPEC{"i64", INT64_MIN, INT64_MAX};
inline constexpr IntSpec U64_SPEC{"u64", 0, UINT64_MAX};

// The value inside any number of Ext wrappers.
const db::DbValue& unwrap_ext(const db::DbValue& value);

// Checks an integer given as sign and magnitude against `spec`. Result: the value as the two's
// complement bits of a 64-bit integer (a static_cast to the field type gives the value), or the
// invalid-value error.
Expected<std::uint64_t, std::string> check_integer(bool negative, std::uint64_t magnitude, const IntSpec& spec);

// Database value readers (the value is Ext-unwrapped first; Null is refused like any wrong kind).
Expected<std::uint64_t, std::string> read_db_integer(const db::DbValue& value, const IntSpec& spec);
ReadResult read_db_text(const db::DbValue& value, std::string& out);
ReadResult read_db_bytes(const db::DbValue& value, Bytes& out);
ReadResult read_db_bool(const db::DbValue& value, bool& out);

// A byte string as an Array of one U32 per byte; never Bytes.
db::DbValue bytes_to_db(ByteView bytes);

// Debug text pieces: texts quoted; byte strings never shown (they are the plaintext of enciphered
// columns), only their length.
void append_debug_text(std::string& out, std::string_view text);
void append_debug_bytes(std::string& out, ByteView bytes);

}  // namespace orvel_depot_lib::serial
