/*
 * Keeps a map as a flat vector in insertion order, searched from the front, and gives extension
 * values deep copies. Lookups and inserts therefore take time in proportion to the entry count.
 */
#include "platform/db/value.h"

#include <algorithm>

namespace orvel_depot_lib::db {

void DbMap::reserve(std::size_t n) { entries_.reserve(n); }

void DbMap::insert_or_assign(DbValue key, DbValue value) {
  for (auto& [k, v] : entries_) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::move(key), std::move(value));
}

const DbValue* DbMap::find(std::string_view key) const {
  for (const auto& [k, v] : entries_) {
    // Only Text keys can match: an integer key 5 is not found by "5".
    if (const auto* text = k.get_if<std::string>(); text && *text == key) return &v;
  }
  return nullptr;
}

DbValue* DbMap::find(std::string_view key) {
  // The cast is sound because this overload runs on a non-const map.
  return const_cast<DbValue*>(static_cast<const DbMap&>(*this).find(key));
}

bool DbMap::erase(std::string_view key) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
    const auto* text = e.first.get_if<std::string>();
    return text && *text == key;
  });
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

bool operator==(const DbMap& a, const DbMap& b) { return a.entries_ == b.entries_; }

DbExt::DbExt(std::string name, DbValue value)
    : type_name(std::move(name)), inner(std::make_unique<DbValue>(std::move(value))) {}

// A moved-from source has no inner value; its copy gets a Null one instead, so the two compare
// unequal.
DbExt::DbExt(const DbExt& other)
    : type_name(other.type_name), inner(std::make_unique<DbValue>(other.inner ? *other.inner : DbValue{})) {}

DbExt& DbExt::operator=(const DbExt& other) {
  if (this != &other) {
    type_name = other.type_name;
    // The copy is complete before the old inner value is freed, so `other` may live inside it.
    inner = std::make_unique<DbValue>(other.inner ? *other.inner : DbValue{});
  }
  return *this;
}

bool operator==(const DbExt& a, const DbExt& b) {
  if (a.type_name != b.type_name) return false;
  if (!a.inner || !b.inner) return !a.inner && !b.inner;
  return *a.inner == *b.inner;
}

}  // namespace orvel_depot_lib::db
