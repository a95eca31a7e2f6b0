#include "platform/db/value_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace orvel_depot_lib::db {
namespace {

constexpr std::string_view REDACTED_TYPE = "orvel_depot_lib::db::redacted";

void append_escaped(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", u);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

template <class N>
void append_number(std::string& out, N n) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, end);
}

void append_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  append_number(out, d);
}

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
  for (const auto& [key, item] : j.items()) map.insert_or_assign(DbValue(key), from_json(item));
  return map;
}

DbValue from_json(const nlohmann::ordered_json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null: return DbValue{};
    case nlohmann::json::value_t::boolean: return DbValue(j.get<bool>());
    case nlohmann::json::value_t::number_integer: return DbValue(j.get<std::int64_t>());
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
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<V, float> || std::is_same_v<V, double>) {
          append_double(out, static_cast<double>(v));
        } else if constexpr (std::is_integral_v<V>) {
          append_number(out, v);
        } else if constexpr (std::is_same_v<V, std::string>) {
          append_escaped(out, v);
        } else if constexpr (std::is_same_v<V, DbBytes>) {
          out += '[';
          for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) out += ',';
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
    if (needs_redaction(args[i])) {
      out += "\"<redacted " + std::to_string(content_size(args[i])) + " bytes>\"";
    } else {
      append_json(out, args[i]);
    }
  }
  out += ']';
  return out;
}

DbValue redacted(DbValue value) { return DbValue(DbExt(std::string(REDACTED_TYPE), std::move(value))); }

bool is_redacted(const DbValue& value) {
  const auto* ext = value.get_if<DbExt>();
  return ext && ext->type_name == REDACTED_TYPE;
}

std::optional<Bytes> parse_byte_list_bytes(std::string_view text) {
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
  Bytes out;
  std::string_view body = text.substr(1, text.size() - 2);
  if (body.empty()) return out;
  out.reserve(body.size() / 3 + 1);
  const char* p = body.data();
  const char* end = body.data() + body.size();
  while (true) {
    unsigned n = 0;
    auto [next, ec] = std::from_chars(p, end, n);
    if (ec != std::errc{} || next == p || n > 255 || (next - p > 1 && *p == '0')) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(n));
    p = next;
    if (p == end) return out;
    if (*p != ',' || ++p == end) return std::nullopt;
  }
}

std::optional<DbArray> parse_byte_list(std::string_view text) {
  auto bytes = parse_byte_list_bytes(text);
  if (!bytes) return std::nullopt;
  DbArray out;
  out.reserve(bytes->size());
  for (std::uint8_t b : *bytes) out.emplace_back(std::uint32_t{b});
  return out;
}

std::optional<DbMap> parse_json_map(std::string_view text) {
  if (text.empty() || text.front() != '{') return std::nullopt;
  try {
    auto j = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!j.is_object()) return std::nullopt;
    return map_from_json(j);
  } catch (...) {  // parse errors are reported through is_discarded; this guards the conversion itself
    return std::nullopt;
  }
}

}  // namespace orvel_depot_lib::db
