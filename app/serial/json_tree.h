// JSON trees of rows and reply values: to_json_value turns a row (through its field table), a list,
// a map keyed by text, an optional, a text, a flag or an integer into an nlohmann::ordered_json with
// the same members in the same order as the row's JSON text. Also the Codec that lets a field hold
// such a tree (the data of a result envelope).
//
// Pure functions; safe from any thread.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "app/serial/row_engine.h"

namespace orvel_depot_lib::serial {

// A JSON tree written compact: no blanks, non-ASCII as UTF-8, invalid UTF-8 as U+FFFD (the same text
// append_json_string writes).
void append_json_tree(std::string& out, const nlohmann::ordered_json& tree);

template <>
struct Codec<nlohmann::ordered_json> {
  static constexpr FieldKind KIND = FieldKind::Json;
  static void to_json(std::string& out, const nlohmann::ordered_json& v) { append_json_tree(out, v); }
  static void debug(std::string& out, const nlohmann::ordered_json& v) { append_json_tree(out, v); }
};

template <class V>
nlohmann::ordered_json to_json_value(const V& value);

namespace tree_detail {

template <class T>
inline constexpr bool IS_TEXT_KEYED_MAP = false;
template <class V, class C, class A>
inline constexpr bool IS_TEXT_KEYED_MAP<std::map<std::string, V, C, A>> = true;
template <class V, class H, class E, class A>
inline constexpr bool IS_TEXT_KEYED_MAP<std::unordered_map<std::string, V, H, E, A>> = true;

template <class T>
inline constexpr bool IS_VECTOR = false;
template <class T, class A>
inline constexpr bool IS_VECTOR<std::vector<T, A>> = true;

}  // namespace tree_detail

template <class V>
nlohmann::ordered_json to_json_value(const V& value) {
  if constexpr (IS_OPTIONAL<V>) {
    return value ? to_json_value(*value) : nlohmann::ordered_json(nullptr);
  } else if constexpr (RowType<V>) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    row_fields<V>().for_each([&](const auto& f) { object[std::string(f.name)] = to_json_value(value.*f.member); });
    return object;
  } else if constexpr (tree_detail::IS_TEXT_KEYED_MAP<V>) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto& [key, item] : value) object[key] = to_json_value(item);
    return object;
  } else if constexpr (tree_detail::IS_VECTOR<V>) {
    // Byte strings too: an array of their byte values.
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& item : value) array.push_back(to_json_value(item));
    return array;
  } else {
    static_assert(std::is_same_v<V, std::string> || std::is_same_v<V, bool> || std::is_integral_v<V> ||
                      std::is_same_v<V, nlohmann::ordered_json>,
                  "no JSON form for this type");
    return nlohmann::ordered_json(value);
  }
}

}  // namespace orvel_depot_lib::serial
