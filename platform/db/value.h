// DbValue: the database layer's dynamic value, the currency between rows, statements and results.
//
// Kinds: Null, Bool, I32, I64, U32, U64, F32, F64, Text, Bytes, Array, Map (ordered entries, keys
// unique), Ext (a type name and one inner value). A value map of a row is a Map whose keys are Text
// field names in declaration order. Plain value type: copies are deep, no sharing, no locking.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orvel_depot_lib::db {

struct DbValue;

using DbArray = std::vector<DbValue>;
using DbBytes = std::vector<std::uint8_t>;

// Ordered entries; a key occurs at most once (insert_or_assign keeps that true).
class DbMap {
 public:
  using Entry = std::pair<DbValue, DbValue>;

  DbMap() = default;
  void reserve(std::size_t n);
  std::size_t size() const;
  bool empty() const;

  // Appends a new entry, or replaces the value of an existing equal key in its place.
  void insert_or_assign(DbValue key, DbValue value);
  // The value of the entry whose key is the Text `key`, or null.
  const DbValue* find(std::string_view key) const;
  DbValue* find(std::string_view key);
  // Removes the Text-keyed entry, keeping the order of the rest; false when there was none.
  bool erase(std::string_view key);

  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<Entry>& entries() { return entries_; }
  std::vector<Entry>::const_iterator begin() const;
  std::vector<Entry>::const_iterator end() const;

  friend bool operator==(const DbMap&, const DbMap&);

 private:
  std::vector<Entry> entries_;
};

struct DbExt {
  std::string type_name;
  std::unique_ptr<DbValue> inner;

  DbExt(std::string name, DbValue value);
  DbExt(const DbExt& other);
  DbExt& operator=(const DbExt& other);
  DbExt(DbExt&&) noexcept = default;
  DbExt& operator=(DbExt&&) noexcept = default;
  friend bool operator==(const DbExt&, const DbExt&);
};

enum class DbKind : std::uint8_t { Null, Bool, I32, I64, U32, U64, F32, F64, Text, Bytes, Array, Map, Ext };

struct DbValue {
  using Storage = std::variant<std::monostate, bool, std::int32_t, std::int64_t, std::uint32_t, std::uint64_t,
                               float, double, std::string, DbBytes, DbArray, DbMap, DbExt>;
  Storage v;

  DbValue() = default;
  DbValue(std::monostate) {}                              // NOLINT: implicit by design
  DbValue(bool b) : v(b) {}                               // NOLINT
  DbValue(std::int32_t n) : v(n) {}                       // NOLINT
  DbValue(std::int64_t n) : v(n) {}                       // NOLINT
  DbValue(std::uint32_t n) : v(n) {}                      // NOLINT
  DbValue(std::uint64_t n) : v(n) {}                      // NOLINT
  DbValue(float f) : v(f) {}                              // NOLINT
  DbValue(double d) : v(d) {}                             // NOLINT
  DbValue(std::string s) : v(std::move(s)) {}             // NOLINT
  DbValue(std::string_view s) : v(std::string(s)) {}      // NOLINT
  DbValue(const char* s) : v(std::string(s)) {}           // NOLINT
  DbValue(DbBytes b) : v(std::move(b)) {}                 // NOLINT
  DbValue(DbArray a) : v(std::move(a)) {}                 // NOLINT
  DbValue(DbMap m) : v(std::move(m)) {}                   // NOLINT
  DbValue(DbExt e) : v(std::move(e)) {}                   // NOLINT

  DbKind kind() const { return static_cast<DbKind>(v.index()); }
  bool is_null() const { return kind() == DbKind::Null; }

  template <class T>
  const T* get_if() const { return std::get_if<T>(&v); }
  template <class T>
  T* get_if() { return std::get_if<T>(&v); }

  friend bool operator==(const DbValue& a, const DbValue& b) { return a.v == b.v; }
};

inline std::size_t DbMap::size() const { return entries_.size(); }
inline bool DbMap::empty() const { return entries_.empty(); }
inline std::vector<DbMap::Entry>::const_iterator DbMap::begin() const { return entries_.begin(); }
inline std::vector<DbMap::Entry>::const_iterator DbMap::end() const { return entries_.end(); }

}  // namespace orvel_depot_lib::db
