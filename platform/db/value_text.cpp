/*
 * Converts values to JSON text and back, and reads byte lists such as "[1,255]". append_json
 * visits a value recursively and appends to one string, while from_json and map_from_json call
 * each other to rebuild values from parsed JSON. args_log_json uses the same writer but replaces
 * byte lists and redacted values by their size. Byte lists have a strict parser of their own, in
 * which parse_byte_list_into does the work and the other two forms wrap its result.
 */
#include "platform/db/value_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "platform/log/quote.h"

namespace orvel_depot_lib::db {
namespace {

// Marks a DbExt as redacted; redacted() sets it and is_redacted() compares against it.
constexpr std::string_view REDACTED_TYPE = "orvel_depot_lib::db::redacted";

// The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would be negative
// and count as control characters. They are copied as they are.
bool needs_escape(char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; }

void append_escaped(std::string& out, std::string_view text) {
  out += '"';
  // Runs that need no escape go in whole: statement arguments are mostly ids and keys.
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = at;
    while (end < text.size() && !needs_escape(text[end])) ++end;
    out.append(text.data() + at, end - at);
    if (end == text.size()) break;
    const char c = text[end];
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(c));
        out += buf;
      }
    }
    at = end + 1;
  }
  out += '"';
}

template <class N>
void append_number(std::string& out, N n) {
  // Large enough for both uses: a 64-bit integer takes at most 20 characters and the shortest
  // exact form of a double at most 24.
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, end);
}

void append_double(std::string& out, double d) {
  // JSON has no notation for NaN or infinity.
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  append_number(out, d);
}

// The size named in a redaction mark: bytes of text or of a byte list, elements of an array, and
// for an extension the size of what it wraps. Other kinds count as 0, so a redacted integer is
// logged with 0 bytes.
std::size_t content_size(const DbValue& value) {
  if (const auto* a = value.get_if<DbArray>()) return a->size();
  if (const auto* b = value.get_if<DbBytes>()) return b->size();
  if (const auto* t = value.get_if<std::string>()) return t->size();
  if (const auto* e = value.get_if<DbExt>(); e && e->inner) return content_size(*e->inner);
  return 0;
}

bool needs_redaction(const DbValue& value) {
  return is_redacted(value) || value.kind() == DbKind::Array || value.kind() == DbKind::Bytes;
}

DbValue from_json(const nlohmann::ordered_json& j);

DbMap map_from_json(const nlohmann::ordered_json& j) {
  DbMap map;
  map.reserve(j.size());
  // ordered_json iterates in document order, and the map keeps that order.
  for (const auto& [key, item] : j.items()) map.insert_or_assign(DbValue(key), from_json(item));
  return map;
}

DbValue from_json(const nlohmann::ordered_json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null: return DbValue{};
    case nlohmann::json::value_t::boolean: return DbValue(j.get<bool>());
    case nlohmann::json::value_t::number_integer: return DbValue(j.get<std::int64_t>());
    // The parser stores integers without a minus sign as unsigned, so 5 comes back as U64 and -5
    // as I64. An I32 written out does not return as an I32, and DbValue equality tells these kinds
    // apart.
    case nlohmann::json::value_t::number_unsigned: return DbValue(j.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: return DbValue(j.get<double>());
    case nlohmann::json::value_t::string: return DbValue(j.get<std::string>());
    case nlohmann::json::value_t::array: {
      DbArray items;
      items.reserve(j.size());
      for (const auto& item : j) items.push_back(from_json(item));
      return DbValue(std::move(items));
    }
    case nlohmann::json::value_t::object: return DbValue(map_from_json(j));
    default: return DbValue{};
  }
}

}  // namespace

void append_json(std::string& out, const DbValue& value) {
  std::visit(
      [&out](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          out += "null";
        } else if constexpr (std::is_same_v<V, bool>) {
          // Must be tested before the integral branch, because bool is an integral type too.
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<V, float> || std::is_same_v<V, double>) {
          // Widening shows the float's exact value: 0.1f is written as 0.10000000149011612.
          append_double(out, static_cast<double>(v));
        } else if constexpr (std::is_integral_v<V>) {
          append_number(out, v);
        } else if constexpr (std::is_same_v<V, std::string>) {
          append_escaped(out, v);
        } else if constexpr (std::is_same_v<V, DbBytes>) {
          out += '[';
          for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) out += ',';
            // Gives the form parse_byte_list_into reads: bytes 1 and 255 become [1,255].
            append_number(out, static_cast<unsigned>(v[i]));
          }
          out += ']';
        } else if constexpr (std::is_same_v<V, DbArray>) {
          out += '[';
          for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) out += ',';
            append_json(out, v[i]);
          }
          out += ']';
        } else if constexpr (std::is_same_v<V, DbMap>) {
          out += '{';
          bool first = true;
          for (const auto& [key, item] : v) {
            if (!first) out += ',';
            first = false;
            if (const auto* text = std::get_if<std::string>(&key.v)) {
              append_escaped(out, *text);
            } else {
              // JSON keys must be strings, so another kind of key is written as JSON and then
              // quoted: the integer 5 becomes "5" and would be read back as Text.
              append_escaped(out, to_json(key));
            }
            out += ':';
            append_json(out, item);
          }
          out += '}';
        } else if constexpr (std::is_same_v<V, DbExt>) {
          if (v.inner) {
            append_json(out, *v.inner);
          } else {
            out += "null";
          }
        }
      },
      value.v);
}

std::string to_json(const DbValue& value) {
  std::string out;
  append_json(out, value);
  return out;
}

std::string args_log_json(const DbArray& args) {
  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) out += ',';
    // Tested first, so that redacted text never reaches the branches below, which write content. A
    // list of 32 bytes is logged as "<redacted 32 bytes>".
    if (needs_redaction(args[i])) {
      out += "\"<redacted " + std::to_string(content_size(args[i])) + " bytes>\"";
    } else if (const auto* text = args[i].get_if<std::string>(); text && text->size() > log::QUOTED_MAX_BYTES) {
      // A text argument may be what a peer sent (a field of a pulled row): the record quotes it cut short.
      append_escaped(out, log::quoted(*text));
    } else {
      append_json(out, args[i]);
    }
  }
  out += ']';
  return out;
}

// The wrapper hides the value from args_log_json only; append_json and to_json write the inner
// value in full.
DbValue redacted(DbValue value) { return DbValue(DbExt(std::string(REDACTED_TYPE), std::move(value))); }

bool is_redacted(const DbValue& value) {
  const auto* ext = value.get_if<DbExt>();
  return ext && ext->type_name == REDACTED_TYPE;
}

namespace {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads one number of a byte list at `p`, with `left` characters of the list's body from there on
// (anything past them counts as a non-digit). Written without data-dependent branches: the digit count
// of the next number is random in real lists, and a mispredicted branch per number dominated the cost
// of opening a folder of sealed names.
struct ByteListNumber {
  unsigned value;
  int length;  // 1 to 3 characters
  bool bad;    // no digit, a leading zero, a fourth digit or a value over 255
};
inline ByteListNumber read_byte_list_number(const char* p, std::ptrdiff_t left) {
  // Each flag requires the one before it, so no character past `left` is tested and the digits
  // counted are adjacent.
  const bool d0 = left > 0 && is_digit(p[0]);
  const bool d1 = d0 && left > 1 && is_digit(p[1]);
  const bool d2 = d1 && left > 2 && is_digit(p[2]);
  const bool d3 = d2 && left > 3 && is_digit(p[3]);
  // Read even when it is no digit, so `p` must point at a readable character. The unsigned result
  // may then wrap, but `bad` is set through d0.
  unsigned v = static_cast<unsigned>(p[0] - '0');
  v = d1 ? v * 10 + static_cast<unsigned>(p[1] - '0') : v;
  v = d2 ? v * 10 + static_cast<unsigned>(p[2] - '0') : v;
  // For "255," the value goes 2, 25, 255 with length 3 and passes. "256" is too large, "07" has a
  // leading zero and "1234" has a fourth digit, while a lone "0" is accepted.
  const bool bad = !d0 || d3 || v > 255 || (d1 && p[0] == '0');
  return {v, 1 + int{d1} + int{d2}, bad};
}

}  // namespace

bool parse_byte_list_into(std::string_view text, Bytes& out) {
  // Keeps the capacity, so a caller reusing `out` can avoid allocations. After a false return its
  // content is unspecified and must not be used, since numbers may have been written before the
  // bad one.
  out.clear();
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return false;
  const char* p = text.data() + 1;
  const char* const body_end = text.data() + text.size() - 1;  // at the closing "]"
  // "[]" is a valid, empty list.
  if (p == body_end) return true;
  // Every number takes at least two characters with its comma, so this bounds the count.
  out.resize(static_cast<std::size_t>(body_end - p) / 2 + 1);
  // Stays valid through the loop because `out` is not resized there. For "[1,22]" the body has 4
  // characters, giving 3 slots of which 2 are filled.
  std::uint8_t* dst = out.data();
  while (true) {
    const auto number = read_byte_list_number(p, body_end - p);
    if (number.bad) return false;
    *dst++ = static_cast<std::uint8_t>(number.value);
    p += number.length;
    if (p == body_end) break;
    // Steps over the comma and refuses a list ending in one, such as "[1,]". Spaces are refused as
    // well, here or as a missing digit.
    if (*p != ',' || ++p == body_end) return false;
  }
  // Cuts the estimated size down to the bytes written.
  out.resize(static_cast<std::size_t>(dst - out.data()));
  return true;
}

std::optional<Bytes> parse_byte_list_bytes(std::string_view text) {
  Bytes out;
  if (!parse_byte_list_into(text, out)) return std::nullopt;
  return out;
}

std::optional<DbArray> parse_byte_list(std::string_view text) {
  auto bytes = parse_byte_list_bytes(text);
  if (!bytes) return std::nullopt;
  DbArray out;
  out.reserve(bytes->size());
  // The explicit type makes each element U32; a plain uint8_t would be promoted to int and give
  // I32.
  for (std::uint8_t b : *bytes) out.emplace_back(std::uint32_t{b});
  return out;
}

std::optional<DbMap> parse_json_map(std::string_view text) {
  // Turns other text away before the parser runs. JSON with leading whitespace is refused too.
  if (text.empty() || text.front() != '{') return std::nullopt;
  try {
    auto j = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
    // With exceptions off, failed parsing yields a discarded value, which is not an object and so
    // ends here too.
    if (!j.is_object()) return std::nullopt;
    return map_from_json(j);
  } catch (...) {  // parse errors are reported through is_discarded; this guards the conversion itself
    return std::nullopt;
  }
}

}  // namespace orvel_depot_lib::db
