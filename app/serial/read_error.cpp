/*
 * Builds error texts by joining strings, with no state shared between calls. A describe function
 * first turns the found value into a phrase, which a reader passes with an expectation text to one
 * of the error shapes. Where the value came from a map entry, the key suffix is added last, to the
 * finished text.
 */
#include "app/serial/read_error.h"

#include <charconv>
#include <cmath>
#include <variant>

namespace orvel_depot_lib::serial {

namespace {

// Merges the lambdas' call operators into one overload set, so std::visit picks the handler by the
// held type.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

std::string backquoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '`';
  out += text;
  out += '`';
  return out;
}

}  // namespace

std::string describe_bool(bool value) { return "boolean " + backquoted(value ? "true" : "false"); }

std::string describe_integer(std::int64_t value) { return "integer " + backquoted(std::to_string(value)); }

std::string describe_unsigned(std::uint64_t value) { return "integer " + backquoted(std::to_string(value)); }

std::string describe_float(double value) {
  // NaN and infinities leave early, since they have no "." or "e" and would otherwise gain ".0"
  // below.
  if (std::isnan(value)) return "floating point `NaN`";
  if (std::isinf(value)) return value < 0 ? "floating point `-inf`" : "floating point `inf`";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  // The shortest text that reads back as the same double takes at most 24 characters, so it fits
  // the buffer.
  std::string digits(buf, ec == std::errc{} ? end : buf);
  // A whole number keeps a fraction part, so that 2.0 is not mistaken for the integer 2.
  if (digits.find_first_of(".e") == std::string::npos) digits += ".0";
  return "floating point " + backquoted(digits);
}

std::string describe_string(std::string_view text) {
  // Outside input can hold a text of many megabytes; an error text (which may be logged) shows its
  // start only, cut before a UTF-8 continuation byte.
  constexpr std::size_t SHOWN = 200;
  // Kept now because the text is shortened below, while the ending still depends on the original
  // size.
  const bool cut = text.size() > SHOWN;
  if (cut) {
    // text[end] is the first byte left out. With a three-byte character at 199 to 201, byte 200 is
    // a continuation, so end moves to 199 and the whole character is dropped.
    std::size_t end = SHOWN;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text = text.substr(0, end);
  }
  std::string out = "string \"";
  // Escaping follows the cut, so an escape pair is never split, though the result may exceed 200
  // bytes.
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += cut ? "...\"" : "\"";
  return out;
}

std::string describe(const db::DbValue& value) {
  return std::visit(Overloaded{
                        [](std::monostate) { return std::string(NULL_DESCRIPTION); },
                        [](bool b) { return describe_bool(b); },
                        [](std::int32_t n) { return describe_integer(n); },
                        [](std::int64_t n) { return describe_integer(n); },
                        [](std::uint32_t n) { return describe_unsigned(n); },
                        [](std::uint64_t n) { return describe_unsigned(n); },
                        [](float f) { return describe_float(f); },
                        [](double d) { return describe_float(d); },
                        [](const std::string& s) { return describe_string(s); },
                        [](const db::DbBytes&) { return std::string("byte array"); },
                        [](const db::DbArray&) { return std::string("sequence"); },
                        [](const db::DbMap&) { return std::string("map"); },
                        [](const db::DbExt& e) {
                          // Recurses through nested Ext values; an empty inner pointer reads as
                          // null.
                          return e.inner ? describe(*e.inner) : std::string(NULL_DESCRIPTION);
                        },
                    },
                    value.v);
}

// `found` must already be a described phrase: boolean `true` with EXPECT_STRING gives "invalid
// type: boolean `true`, expected a string".
std::string invalid_type(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t count, std::string_view expected) {
  return "invalid length " + std::to_string(count) + ", expected " + std::string(expected);
}

std::string duplicate_field(std::string_view name) { return "duplicate field " + backquoted(name); }

std::string missing_field(std::string_view name) { return "missing field " + backquoted(name); }

// Nested rows add a suffix at each level on the way out, so the innermost key comes first.
std::string with_key_suffix(std::string error, std::string_view key) {
  error += ", key = ";
  error += backquoted(key);
  return error;
}

std::string expect_struct(std::string_view type_name) { return "struct " + std::string(type_name); }

std::string expect_struct_elements(std::string_view type_name, std::size_t field_count) {
  return expect_struct(type_name) + " with " + std::to_string(field_count) +
         (field_count == 1 ? " element" : " elements");
}

}  // namespace orvel_depot_lib::serial
