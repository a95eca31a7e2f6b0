// Small builders of database values for the row tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "platform/db/value.h"

namespace orvel_depot_lib::serial::testing {

inline db::DbValue I32(std::int32_t n) { return db::DbValue(n); }
inline db::DbValue I64(std::int64_t n) { return db::DbValue(n); }
inline db::DbValue U32(std::uint32_t n) { return db::DbValue(n); }
inline db::DbValue U64(std::uint64_t n) { return db::DbValue(n); }
inline db::DbValue F64(double d) { return db::DbValue(d); }
inline db::DbValue Text(std::string s) { return db::DbValue(std::move(s)); }
inline db::DbValue Null() { return db::DbValue{}; }

// A Map with the entries in the order given (duplicates kept, as a hostile value could hold them).
inline db::DbValue map_of(std::initializer_list<std::pair<db::DbValue, db::DbValue>> entries) {
  db::DbMap map;
  for (const auto& [k, v] : entries) map.entries().emplace_back(k, v);
  return map;
}

inline db::DbValue array_of(std::initializer_list<db::DbValue> items) { return db::DbArray(items); }

inline db::DbValue nulls(std::size_t n) { return db::DbArray(n); }

// The kinds of a value map's entries, in order, and its keys.
inline std::vector<db::DbKind> kinds_of(const db::DbValue& map) {
  std::vector<db::DbKind> kinds;
  for (const auto& [k, v] : *map.get_if<db::DbMap>()) kinds.push_back(v.kind());
  return kinds;
}
inline std::vector<std::string> keys_of(const db::DbValue& map) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : *map.get_if<db::DbMap>()) keys.push_back(*k.get_if<std::string>());
  return keys;
}

}  // namespace orvel_depot_lib::serial::testing
