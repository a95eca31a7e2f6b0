/*
 * Converts single field values to and from database values, refusing a wrong kind or range with an
 * error text instead of coercing it. The database readers first strip Ext wrappers, and integers
 * of every width, byte elements included, meet in check_integer, which holds the one range check.
 */
#include "app/serial/field_codec.h"

#include "app/serial/json_writer.h"
#include "app/serial/read_error.h"
#include "core/utf8.h"

namespace orvel_depot_lib::serial {

const db::DbValue& unwrap_ext(const db::DbValue& value) {
  const db::DbValue* v = &value;
  while (const auto* ext = v->get_if<db::DbExt>()) {
    // An Ext without an inner value is returned itself, so the readers refuse it as a wrong kind.
    // The result refers into the argument and must not outlive it.
    if (!ext->inner) break;
    v = ext->inner.get();
  }
  return *v;
}

Expected<std::uint64_t, std::string> check_integer(bool negative, std::uint64_t magnitude, const IntSpec& spec) {
  if (negative && magnitude != 0) {
    // |min| as unsigned, without overflowing for INT64_MIN.
    const std::uint64_t limit = spec.min < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(spec.min) : 0;
    // For i16 the limit is 32768, so -32768 passes and -32769 is refused; for unsigned types it is
    // 0, so every negative is refused.
    if (magnitude > limit) {
      const std::string found = magnitude > std::uint64_t(INT64_MAX) + 1
                                    ? "integer `-" + std::to_string(magnitude) + "`"
                                    : describe_integer(static_cast<std::int64_t>(std::uint64_t(0) - magnitude));
      return invalid_value(found, spec.name);
    }
    // -5 comes back as 2^64 - 5, which a cast to the signed field type turns into -5 again.
    return std::uint64_t(0) - magnitude;
  }
  if (magnitude > spec.max) return invalid_value(describe_unsigned(magnitude), spec.name);
  return magnitude;
}

Expected<std::uint64_t, std::string> read_db_integer(const db::DbValue& value, const IntSpec& spec) {
  const db::DbValue& v = unwrap_ext(value);
  switch (v.kind()) {
    case db::DbKind::I32: {
      const std::int64_t n = *v.get_if<std::int32_t>();
      return check_integer(n < 0, n < 0 ? std::uint64_t(0) - std::uint64_t(n) : std::uint64_t(n), spec);
    }
    case db::DbKind::I64: {
      const std::int64_t n = *v.get_if<std::int64_t>();
      // Negating in unsigned arithmetic gives the right magnitude even for INT64_MIN, where -n
      // would overflow.
      return check_integer(n < 0, n < 0 ? std::uint64_t(0) - std::uint64_t(n) : std::uint64_t(n), spec);
    }
    case db::DbKind::U32: return check_integer(false, *v.get_if<std::uint32_t>(), spec);
    case db::DbKind::U64: return check_integer(false, *v.get_if<std::uint64_t>(), spec);
    default: return invalid_type(describe(v), spec.name);
  }
}

ReadResult read_db_text(const db::DbValue& value, std::string& out) {
  const db::DbValue& v = unwrap_ext(value);
  if (const auto* text = v.get_if<std::string>()) {
    out = *text;
    return {};
  }
  if (const auto* bytes = v.get_if<db::DbBytes>()) {
    // Bytes are taken as text only when they are valid UTF-8; on failure `out` keeps its old
    // value.
    const std::string_view text = as_text(*bytes);
    if (!utf8::is_valid(text)) return invalid_value("byte array", EXPECT_STRING);
    out.assign(text);
    return {};
  }
  return invalid_type(describe(v), EXPECT_STRING);
}

ReadResult read_db_bytes(const db::DbValue& value, Bytes& out) {
  const db::DbValue& v = unwrap_ext(value);
  const auto* array = v.get_if<db::DbArray>();
  if (!array) return invalid_type(describe(v), EXPECT_SEQUENCE);
  Bytes bytes;
  bytes.reserve(array->size());
  for (const db::DbValue& element : *array) {
    // One element outside 0 to 255 refuses the whole array; `out` is assigned only after the last
    // element has passed.
    auto byte = read_db_integer(element, U8_SPEC);
    if (!byte) return std::move(byte).error();
    bytes.push_back(static_cast<std::uint8_t>(*byte));
  }
  out = std::move(bytes);
  return {};
}

ReadResult read_db_bool(const db::DbValue& value, bool& out) {
  const db::DbValue& v = unwrap_ext(value);
  const auto* b = v.get_if<bool>();
  if (!b) return invalid_type(describe(v), EXPECT_BOOL);
  out = *b;
  return {};
}

db::DbValue bytes_to_db(ByteView bytes) {
  db::DbArray array;
  array.reserve(bytes.size());
  // The form read_db_bytes accepts: bytes 01 FF become the array [1, 255], and an empty input an
  // empty array.
  for (std::uint8_t b : bytes) array.emplace_back(std::uint32_t{b});
  return array;
}

void append_debug_text(std::string& out, std::string_view text) { append_json_string(out, text); }

void append_debug_bytes(std::string& out, ByteView bytes) {
  out += "<redacted ";
  out += std::to_string(bytes.size());
  out += " bytes>";
}

}  // namespace orvel_depot_lib::serial
