/*
 * Turns one JSON value into a typed C++ value, or into a sentence that says why it does not fit.
 * The decode_value overloads share the wording of describe and expected, and the integer ones
 * share the range check of decode_integer. The overload is picked by the type of the struct
 * member, and invalid_argument_text then wraps the reason with the key and the caller. A returned
 * text means failure and an empty optional means success.
 */
#include "platform/shell/json_args.h"

#include <limits>

namespace orvel_depot_lib::shell {
namespace {

using nlohmann::json;

// Strings, arrays and objects are named by kind only, so their content, which may hold colons or
// commas, stays out of the text. Integers are printed, since their digits and minus sign are
// harmless there.
std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return value.get<bool>() ? "true" : "false";
    case json::value_t::string: return "a string";
    case json::value_t::array: return "an array";
    case json::value_t::object: return "an object";
    case json::value_t::number_float: return "a number with a fraction or an exponent";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return value.dump();
    default: return "an unsupported value";
  }
}

std::string expected(std::string_view type, const json& value) {
  return "expected " + std::string(type) + " but got " + describe(value);
}

// Integers only: JSON numbers written with a fraction or an exponent are floats to the parser.
template <class Int>
std::optional<std::string> decode_integer(const json& value, Int& out, std::string_view type) {
  // Must come before the signed branch: is_number_integer is true for unsigned values too, and
  // reading 18446744073709551615 as int64 would give -1.
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    // For uint8 the value 300 is above 255, so the result is "expected uint8 but got 300 (out of
    // range)".
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
      out = static_cast<Int>(v);
      return std::nullopt;
    }
    return expected(type, value) + " (out of range)";
  }
  if (value.is_number_integer()) {
    // A non-negative integer may be held as signed too (values built in code rather than parsed).
    const auto v = value.get<std::int64_t>();
    // Signed targets compare both bounds as int64. For unsigned targets v >= 0 has to be tested
    // first, because the cast would turn -1 into the largest uint64, which a uint64 member would
    // accept.
    const bool fits = std::is_signed_v<Int>
                          ? v >= static_cast<std::int64_t>(std::numeric_limits<Int>::min()) &&
                                v <= static_cast<std::int64_t>(std::numeric_limits<Int>::max())
                          : v >= 0 && static_cast<std::uint64_t>(v) <= std::numeric_limits<Int>::max();
    if (fits) {
      out = static_cast<Int>(v);
      return std::nullopt;
    }
    return expected(type, value) + " (out of range)";
  }
  return expected(type, value);
}

}  // namespace

std::optional<std::string> decode_value(const json& value, std::string& out) {
  if (!value.is_string()) return expected("text", value);
  out = value.get<std::string>();
  return std::nullopt;
}

std::optional<std::string> decode_value(const json& value, bool& out) {
  if (!value.is_boolean()) return expected("bool", value);
  out = value.get<bool>();
  return std::nullopt;
}

std::optional<std::string> decode_value(const json& value, std::uint8_t& out) {
  return decode_integer(value, out, "uint8");
}

std::optional<std::string> decode_value(const json& value, std::int32_t& out) {
  return decode_integer(value, out, "int32");
}

std::optional<std::string> decode_value(const json& value, std::uint64_t& out) {
  return decode_integer(value, out, "uint64");
}

std::optional<std::string> decode_value(const json& value, std::vector<std::string>& out) {
  if (!value.is_array()) return expected("a list of texts", value);
  // Replaces whatever out held. When a later element fails, the ones before it remain in out, so a
  // caller must not use out after a failure; decode_args drops the whole struct.
  out.clear();
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Elements count from 0: ["a", 5] gives "element 1 is 5".
    if (!value[i].is_string()) {
      return "expected a list of texts but element " + std::to_string(i) + " is " + describe(value[i]);
    }
    out.push_back(value[i].get<std::string>());
  }
  return std::nullopt;
}

// Accepts null as a value. For a std::optional<json> member, decode_field handles null before it
// gets here and leaves the member empty.
std::optional<std::string> decode_value(const json& value, json& out) {
  out = value;
  return std::nullopt;
}

// The page shows a rejection through its message-line parser, which cuts at colons and commas: the
// texts use neither, so the whole sentence reaches the user.
std::string missing_argument_text(std::string_view key, std::string_view caller) {
  return "missing argument " + std::string(key) + " of " + std::string(caller);
}

// A full text reads "invalid argument id of plugin operation event.unlisten - expected uint64 but
// got -1 (out of range)".
std::string invalid_argument_text(std::string_view key, std::string_view caller, std::string_view reason) {
  return "invalid argument " + std::string(key) + " of " + std::string(caller) + " - " + std::string(reason);
}

}  // namespace orvel_depot_lib::shell
