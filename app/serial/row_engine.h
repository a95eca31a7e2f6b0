// The row engine: every row, result record and reply of the system is a table of fields (names, order,
// kinds) over this one generic engine, which gives each of them the same serialised forms.
//
// Declaring a row type:
//
//   struct FileStar : RowBase<FileStar> {
//     std::optional<std::string> id;          // optional text       -> Text / JSON string
//     std::optional<std::uint64_t> ctime;     // optional u64        -> U64 (never I64)
//   };
//   inline constexpr auto FILE_STAR_FIELDS =
//       fields<FileStar>("FileStar", field("id", &FileStar::id), field("ctime", &FileStar::ctime));
//   template <> struct RowSchema<FileStar> { static constexpr const auto& table = FILE_STAR_FIELDS; };
//
// A field's kind follows from its member type: std::string text, Bytes byte string, bool, the six
// integer types std::uint8_t, std::int16_t, std::int32_t, std::uint32_t, std::int64_t, std::uint64_t, a
// nested row type, a std::vector of a row type (a list of rows), or a type with a Codec of its own
// (the envelope's JSON data, the sync reply data). std::optional<...> makes a field
// optional (absent is written as Null / null); a plain member is required.
//
// The generic API (T is any row type with a RowSchema):
//   serialize_row_value<T>(row)      value map: a Map of one entry per field, in declaration order,
//                                    keys Text names, absent fields Null; byte strings as an Array of
//                                    one U32 per byte; u8 as U32, i16 as I32, u64 as U64. Never fails.
//   serialize_row_values<T>(rows)    an Array of value maps, one per row in list order (batch insert).
//   deserialize_row_value<T>(value)  a row from a Map (by key: Text/Bytes name, or U32/U64 position;
//                                    unknown keys skipped) or an Array (by position); Ext unwrapped at
//                                    every level; or the one error text of the first failure.
//   decode_row_vec<T>(value)         the rows of a select result (an Array), or the first row's error.
//   serialize_row_json<T>(row)       the compact JSON object; append_row_json appends to an output;
//                                    write_json_field writes one member of an object being written.
//   deserialize_row_json<T>(text)    a row from JSON text (strict; see json_reader.h), or an error that
//                                    ends with " at line L column C".
//   debug_text<T>(row)               "FileStar { id: \"a\", ctime: absent }" for logs; byte strings and
//                                    redacted fields shown only by length.
//   clone_row<T>(row)                an independent deep copy.
//   template_row<T>()                every field present: texts empty, byte strings empty, numbers 0;
//                                    its value map is the template the table set-up declares columns from.
//   row_fields<T>()                  the field table: type_name(), size(), infos() (name, kind,
//                                    optional per field, in declaration order), identify(name).
//   T::field_identifier(name)        the position of the field named exactly `name` (text or bytes), or
//                                    the field count when no field has that name.
//
// Everything here is a pure function of its input: no state, no locks; safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/serial/field_codec.h"
#include "app/serial/json_reader.h"
#include "app/serial/json_writer.h"
#include "app/serial/read_error.h"
#include "core/bytes.h"
#include "core/expected.h"
#include "platform/db/value.h"

namespace orvel_depot_lib::serial {

// The declared kind of a field, which decides every one of its forms. Json: a value that exists only
// as JSON (the data of a result envelope), never stored in a table.
enum class FieldKind : std::uint8_t { Text, Bytes, Bool, U8, I16, I32, U32, I64, U64, Row, RowList, Json };

// What the database layer needs of one field to generate column lists and statements.
struct FieldInfo {
  std::string_view name;
  FieldKind kind;
  bool optional;
  bool redacted = false;  // see redacted_field
};

// Specialised once per row type, right after its field table: `static constexpr const auto& table`.
template <class T>
struct RowSchema;

template <class T>
concept RowType = requires { RowSchema<T>::table; };

template <class T>
inline constexpr bool IS_OPTIONAL = false;
template <class T>
inline constexpr bool IS_OPTIONAL<std::optional<T>> = true;

template <class M>
struct FieldValue {
  using type = M;
};
template <class V>
struct FieldValue<std::optional<V>> {
  using type = V;
};

// ---- Generic API (declared first: nested rows and lists of rows call back into it) ----

template <RowType T>
db::DbValue serialize_row_value(const T& row);
template <RowType T>
Expected<T, std::string> deserialize_row_value(const db::DbValue& value);
template <RowType T>
Expected<T, std::string> take_row_map(db::DbMap& map);
template <RowType T>
Expected<std::vector<T>, std::string> decode_row_vec(const db::DbValue& value);
template <RowType T>
void append_row_json(std::string& out, const T& row);
template <RowType T>
ReadResult read_row_json(JsonReader& reader, T& row);
template <RowType T>
void append_debug_row(std::string& out, const T& row);
template <RowType T>
T template_row();

// ---- Codecs: one per value type, shared by every field of that type ----

template <class V>
struct Codec;

template <>
struct Codec<std::string> {
  static constexpr FieldKind KIND = FieldKind::Text;
  static db::DbValue to_db(const std::string& v) { return db::DbValue(v); }
  static ReadResult from_db(const db::DbValue& v, std::string& out) { return read_db_text(v, out); }
  static void to_json(std::string& out, const std::string& v) { append_json_string(out, v); }
  static ReadResult from_json(JsonReader& r, std::string& out) { return r.read_text(out); }
  static void debug(std::string& out, const std::string& v) { append_debug_text(out, v); }
  static std::string zero() { return {}; }
};

template <>
struct Codec<Bytes> {
  static constexpr FieldKind KIND = FieldKind::Bytes;
  static db::DbValue to_db(const Bytes& v) { return bytes_to_db(v); }
  static ReadResult from_db(const db::DbValue& v, Bytes& out) { return read_db_bytes(v, out); }
  static void to_json(std::string& out, const Bytes& v) { append_json_bytes(out, v); }
  static ReadResult from_json(JsonReader& r, Bytes& out) { return r.read_bytes(out); }
  static void debug(std::string& out, const Bytes& v) { append_debug_bytes(out, v); }
  static Bytes zero() { return {}; }
};

template <>
struct Codec<bool> {
  static constexpr FieldKind KIND = FieldKind::Bool;
  static db::DbValue to_db(bool v) { return db::DbValue(v); }
  static ReadResult from_db(const db::DbValue& v, bool& out) { return read_db_bool(v, out); }
  static void to_json(std::string& out, bool v) { out += v ? "true" : "false"; }
  static ReadResult from_json(JsonReader& r, bool& out) { return r.read_bool(out); }
  static void debug(std::string& out, bool v) { out += v ? "true" : "false"; }
  static bool zero() { return false; }
};

// Integers: the value kind they are written as (Wide), their kind and range.
template <class WideType, FieldKind Kind, const IntSpec& Spec>
struct IntTraitsOf {
  using Wide = WideType;
  static constexpr FieldKind KIND = Kind;
  static constexpr const IntSpec& SPEC = Spec;
};
template <class I>
struct IntTraits;
template <>
struct IntTraits<std::uint8_t> : IntTraitsOf<std::uint32_t, FieldKind::U8, U8_SPEC> {};
template <>
struct IntTraits<std::int16_t> : IntTraitsOf<std::int32_t, FieldKind::I16, I16_SPEC> {};
template <>
struct IntTraits<std::int32_t> : IntTraitsOf<std::int32_t, FieldKind::I32, I32_SPEC> {};
template <>
struct IntTraits<std::uint32_t> : IntTraitsOf<std::uint32_t, FieldKind::U32, U32_SPEC> {};
template <>
struct IntTraits<std::int64_t> : IntTraitsOf<std::int64_t, FieldKind::I64, I64_SPEC> {};
template <>
struct IntTraits<std::uint64_t> : IntTraitsOf<std::uint64_t, FieldKind::U64, U64_SPEC> {};

template <class I>
  requires requires { IntTraits<I>::KIND; }
struct Codec<I> {
  using Traits = IntTraits<I>;
  static constexpr FieldKind KIND = Traits::KIND;
  static db::DbValue to_db(I v) { return db::DbValue(static_cast<typename Traits::Wide>(v)); }
  static ReadResult from_db(const db::DbValue& v, I& out) {
    auto bits = read_db_integer(v, Traits::SPEC);
    if (!bits) return std::move(bits).error();
    out = static_cast<I>(*bits);  // in range, so the two's complement bits give the value
    return {};
  }
  static void to_json(std::string& out, I v) {
    if constexpr (std::is_signed_v<I>) {
      append_json_integer(out, v);
    } else {
      append_json_unsigned(out, v);
    }
  }
  static ReadResult from_json(JsonReader& r, I& out) {
    auto bits = r.read_integer(Traits::SPEC);
    if (!bits) return std::move(bits).error();
    out = static_cast<I>(*bits);
    return {};
  }
  static void debug(std::string& out, I v) { to_json(out, v); }
  static I zero() { return 0; }
};

// A nested row (the payload of a background job).
template <RowType R>
struct Codec<R> {
  static constexpr FieldKind KIND = FieldKind::Row;
  static db::DbValue to_db(const R& v) { return serialize_row_value(v); }
  static ReadResult from_db(const db::DbValue& v, R& out) {
    auto row = deserialize_row_value<R>(v);
    if (!row) return std::move(row).error();
    out = std::move(*row);
    return {};
  }
  static void to_json(std::string& out, const R& v) { append_row_json(out, v); }
  static ReadResult from_json(JsonReader& r, R& out) { return read_row_json(r, out); }
  static void debug(std::string& out, const R& v) { append_debug_row(out, v); }
  static R zero() { return template_row<R>(); }
};

// A list of rows.
template <RowType R>
struct Codec<std::vector<R>> {
  static constexpr FieldKind KIND = FieldKind::RowList;
  static db::DbValue to_db(const std::vector<R>& v) {
    db::DbArray array;
    array.reserve(v.size());
    for (const R& row : v) array.push_back(serialize_row_value(row));
    return array;
  }
  static ReadResult from_db(const db::DbValue& v, std::vector<R>& out) {
    auto rows = decode_row_vec<R>(v);
    if (!rows) return std::move(rows).error();
    out = std::move(*rows);
    return {};
  }
  static void to_json(std::string& out, const std::vector<R>& v) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i > 0) out += ',';
      append_row_json(out, v[i]);
    }
    out += ']';
  }
  static ReadResult from_json(JsonReader& r, std::vector<R>& out) {
    if (auto open = r.open_array(EXPECT_SEQUENCE); !open) return std::move(open).error();
    std::vector<R> rows;
    for (bool first = true;; first = false) {
      auto more = r.next_element(first);
      if (!more) return std::move(more).error();
      if (!*more) break;
      R row;
      if (auto e = read_row_json(r, row); !e) return e;
      rows.push_back(std::move(row));
    }
    out = std::move(rows);
    return {};
  }
  static void debug(std::string& out, const std::vector<R>& v) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i > 0) out += ", ";
      append_debug_row(out, v[i]);
    }
    out += ']';
  }
  static std::vector<R> zero() { return {}; }
};

// ---- Field codecs: the optional wrapper over a Codec ----

template <class M>
using CodecOf = Codec<typename FieldValue<M>::type>;

template <class M>
db::DbValue field_to_db(const M& v) {
  if constexpr (IS_OPTIONAL<M>) {
    return v ? CodecOf<M>::to_db(*v) : db::DbValue{};
  } else {
    return CodecOf<M>::to_db(v);
  }
}

// Null makes an optional field absent. The test is on the value itself, before Ext unwrapping, so an
// Ext around Null reaches the reader and is refused there.
template <class M>
ReadResult field_from_db(const db::DbValue& v, M& out) {
  if constexpr (IS_OPTIONAL<M>) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    typename M::value_type value{};
    if (auto r = CodecOf<M>::from_db(v, value); !r) return r;
    out = std::move(value);
    return {};
  } else {
    return CodecOf<M>::from_db(v, out);
  }
}

template <class M>
void field_to_json(std::string& out, const M& v) {
  if constexpr (IS_OPTIONAL<M>) {
    if (!v) {
      out += "null";
      return;
    }
    CodecOf<M>::to_json(out, *v);
  } else {
    CodecOf<M>::to_json(out, v);
  }
}

template <class M>
ReadResult field_from_json(JsonReader& r, M& out) {
  if constexpr (IS_OPTIONAL<M>) {
    auto null = r.take_null();
    if (!null) return std::move(null).error();
    if (*null) {
      out.reset();
      return {};
    }
    typename M::value_type value{};
    if (auto e = CodecOf<M>::from_json(r, value); !e) return e;
    out = std::move(value);
    return {};
  } else {
    return CodecOf<M>::from_json(r, out);
  }
}

template <class M>
void field_debug(std::string& out, const M& v) {
  if constexpr (IS_OPTIONAL<M>) {
    if (!v) {
      out += "absent";
      return;
    }
    CodecOf<M>::debug(out, *v);
  } else {
    CodecOf<M>::debug(out, v);
  }
}

// A redacted field: its length only (byte strings show nothing more than that anyway).
template <class M>
void field_debug_redacted(std::string& out, const M& v) {
  if constexpr (std::is_same_v<typename FieldValue<M>::type, std::string>) {
    if constexpr (IS_OPTIONAL<M>) {
      if (!v) {
        out += "absent";
        return;
      }
      append_debug_bytes(out, as_bytes(*v));
    } else {
      append_debug_bytes(out, as_bytes(v));
    }
  } else {
    field_debug(out, v);
  }
}

// ---- Field tables ----

template <class Row, class M>
struct Field {
  using Member = M;
  static constexpr FieldKind KIND = CodecOf<M>::KIND;
  static constexpr bool OPTIONAL = IS_OPTIONAL<M>;
  std::string_view name;
  M Row::*member;
  bool redacted = false;
};

template <class Row, class M>
constexpr Field<Row, M> field(std::string_view name, M Row::*member) {
  return {name, member};
}

// A text or byte field whose values no log may hold (a nonce, a local path): its debug text is
// "<redacted n bytes>", and the table layer binds it so that the statement log shows it the same way.
// Its stored, value-map and JSON forms are those of field().
template <class Row, class M>
  requires std::is_same_v<typename FieldValue<M>::type, std::string> ||
           std::is_same_v<typename FieldValue<M>::type, Bytes>
constexpr Field<Row, M> redacted_field(std::string_view name, M Row::*member) {
  return {name, member, true};
}

template <class Row, class... Fs>
class FieldTable {
 public:
  static constexpr std::size_t SIZE = sizeof...(Fs);

  constexpr FieldTable(std::string_view type_name, Fs... fs)
      : type_name_(type_name),
        fields_(fs...),
        infos_{FieldInfo{fs.name, Fs::KIND, Fs::OPTIONAL, fs.redacted}...} {}

  constexpr std::string_view type_name() const { return type_name_; }
  constexpr std::size_t size() const { return SIZE; }
  constexpr std::span<const FieldInfo, SIZE> infos() const { return infos_; }
  constexpr std::string_view name(std::size_t i) const { return infos_[i].name; }

  // Exact, case-sensitive match over the whole name; SIZE when no field has it. `hint` is tried first:
  // rows read back with "select *" name their columns in declaration order.
  constexpr std::size_t identify(std::string_view name, std::size_t hint = SIZE) const {
    if (hint < SIZE && infos_[hint].name == name) return hint;
    for (std::size_t i = 0; i < SIZE; ++i) {
      if (infos_[i].name == name) return i;
    }
    return SIZE;
  }

  // Calls f(field) for every field in declaration order.
  template <class F>
  void for_each(F&& f) const {
    std::apply([&](const auto&... fs) { (f(fs), ...); }, fields_);
  }

  // Calls f(field) for the field at position i (< SIZE) and returns its result.
  template <class F>
  ReadResult visit(std::size_t i, F&& f) const {
    return visit_at(i, f, std::index_sequence_for<Fs...>{});
  }

 private:
  template <class F, std::size_t... I>
  ReadResult visit_at(std::size_t i, F& f, std::index_sequence<I...>) const {
    ReadResult result;
    static_cast<void>(((i == I ? (result = f(std::get<I>(fields_)), true) : false) || ...));
    return result;
  }

  std::string_view type_name_;
  std::tuple<Fs...> fields_;
  std::array<FieldInfo, SIZE> infos_;
};

// The field table of a row type: fields<FileStar>("FileStar", field("id", &FileStar::id), ...).
template <class Row, class... Fs>
constexpr FieldTable<Row, Fs...> fields(std::string_view type_name, Fs... fs) {
  return FieldTable<Row, Fs...>(type_name, fs...);
}

template <RowType T>
constexpr const auto& row_fields() {
  return RowSchema<T>::table;
}

// Base of every row type: the field identifier and field-by-field equality, both from the table.
template <class Derived>
struct RowBase {
  static std::size_t field_identifier(std::string_view name) { return RowSchema<Derived>::table.identify(name); }
  static std::size_t field_identifier(ByteView name) { return field_identifier(as_text(name)); }

  friend bool operator==(const Derived& a, const Derived& b) {
    bool equal = true;
    RowSchema<Derived>::table.for_each([&](const auto& f) { equal = equal && a.*f.member == b.*f.member; });
    return equal;
  }
};

// ---- Generic API: definitions ----

template <RowType T>
db::DbValue serialize_row_value(const T& row) {
  const auto& table = row_fields<T>();
  db::DbMap map;
  map.reserve(table.size());
  // Names are unique within a table, so entries are appended without a key search.
  table.for_each([&](const auto& f) {
    map.entries().emplace_back(db::DbValue(std::string(f.name)), field_to_db(row.*f.member));
  });
  return map;
}

template <RowType T>
db::DbValue serialize_row_values(const std::vector<T>& rows) {
  return Codec<std::vector<T>>::to_db(rows);
}

namespace engine_detail {

// How a Map key names a field: its position (table size when none) and the text for the key suffix.
struct KeyRef {
  std::size_t position;
  std::string_view text;
};

// `hint`: the position the key most likely names.
template <class Table>
Expected<KeyRef, std::string> identify_key(const Table& table, const db::DbValue& raw_key, std::size_t hint) {
  const db::DbValue& key = unwrap_ext(raw_key);
  switch (key.kind()) {
    case db::DbKind::Text: {
      const std::string& text = *key.get_if<std::string>();
      return KeyRef{table.identify(text, hint), text};
    }
    case db::DbKind::Bytes: return KeyRef{table.identify(as_text(*key.get_if<db::DbBytes>())), {}};
    case db::DbKind::U32: return KeyRef{std::min<std::size_t>(*key.get_if<std::uint32_t>(), table.size()), {}};
    case db::DbKind::U64: {
      const std::uint64_t n = *key.get_if<std::uint64_t>();
      return KeyRef{n < table.size() ? static_cast<std::size_t>(n) : table.size(), {}};
    }
    default: return invalid_type(describe(key), EXPECT_FIELD_IDENTIFIER);
  }
}

// A field read from a value that may be taken over: a text moves into a text field.
template <class M>
ReadResult read_field(const db::DbValue& v, M& out) {
  return field_from_db(v, out);
}
template <class M>
ReadResult read_field(db::DbValue& v, M& out) {
  if constexpr (std::is_same_v<M, std::string> || std::is_same_v<M, std::optional<std::string>>) {
    if (auto* text = v.get_if<std::string>()) {
      out = std::move(*text);
      return {};
    }
  }
  return field_from_db(std::as_const(v), out);
}

// `Map` is a const DbMap, read as it is, or a DbMap whose texts are taken over.
template <RowType T, class Map>
Expected<T, std::string> row_from_map(Map& map) {
  const auto& table = row_fields<T>();
  T row{};
  std::array<bool, std::decay_t<decltype(table)>::SIZE> seen{};
  std::size_t position = 0;
  for (auto& entry : map.entries()) {
    auto& value = entry.second;
    auto key = identify_key(table, entry.first, position++);
    if (!key) return std::move(key).error();
    if (key->position >= table.size()) continue;  // no such field: skipped whatever it holds
    if (seen[key->position]) return duplicate_field(table.name(key->position));
    seen[key->position] = true;
    auto read = table.visit(key->position, [&](const auto& f) { return read_field(value, row.*f.member); });
    if (!read) return with_key_suffix(std::move(read).error(), key->text);
  }
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (!seen[i] && !table.infos()[i].optional) return missing_field(table.name(i));
  }
  return row;
}

template <RowType T>
Expected<T, std::string> row_from_array(const db::DbArray& array) {
  const auto& table = row_fields<T>();
  T row{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (i >= array.size()) return invalid_length(array.size(), expect_struct_elements(table.type_name(), table.size()));
    auto read = table.visit(i, [&](const auto& f) { return field_from_db(array[i], row.*f.member); });
    if (!read) return std::move(read).error();
  }
  if (array.size() > table.size()) return invalid_length(array.size(), EXPECT_FEWER_ELEMENTS);
  return row;
}

}  // namespace engine_detail

template <RowType T>
Expected<T, std::string> deserialize_row_value(const db::DbValue& value) {
  const db::DbValue& v = unwrap_ext(value);
  if (const auto* map = v.get_if<db::DbMap>()) return engine_detail::row_from_map<T>(*map);
  if (const auto* array = v.get_if<db::DbArray>()) return engine_detail::row_from_array<T>(*array);
  return invalid_type(describe(v), expect_struct(row_fields<T>().type_name()));
}

// The row of a selected column map, taking its texts over (they are left empty); the same answers as
// deserialize_row_value otherwise.
template <RowType T>
Expected<T, std::string> take_row_map(db::DbMap& map) {
  return engine_detail::row_from_map<T>(map);
}

template <RowType T>
Expected<std::vector<T>, std::string> decode_row_vec(const db::DbValue& value) {
  const db::DbValue& v = unwrap_ext(value);
  const auto* array = v.get_if<db::DbArray>();
  if (!array) return invalid_type(describe(v), EXPECT_SEQUENCE);
  std::vector<T> rows;
  rows.reserve(array->size());
  for (const db::DbValue& element : *array) {
    auto row = deserialize_row_value<T>(element);
    if (!row) return std::move(row).error();
    rows.push_back(std::move(*row));
  }
  return rows;
}

// One JSON object being written member by member (see write_json_field), then closed.
class JsonObjectWriter {
 public:
  explicit JsonObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  // Starts a member: a comma unless it is the first, the key as a JSON string and a colon.
  std::string& begin_member(std::string_view key) {
    if (!first_) out_ += ',';
    first_ = false;
    append_json_string(out_, key);
    out_ += ':';
    return out_;
  }
  void close() { out_ += '}'; }

 private:
  std::string& out_;
  bool first_ = true;
};

// Writes one member of `object`: the key and the value, null when absent. Row writers and reply
// writers share it, so a member's text never depends on who wrote it.
template <class M>
void write_json_field(JsonObjectWriter& object, std::string_view key, const M& value) {
  field_to_json(object.begin_member(key), value);
}

template <RowType T>
void append_row_json(std::string& out, const T& row) {
  JsonObjectWriter object(out);
  row_fields<T>().for_each([&](const auto& f) { write_json_field(object, f.name, row.*f.member); });
  object.close();
}

template <RowType T>
std::string serialize_row_json(const T& row) {
  std::string out;
  append_row_json(out, row);
  return out;
}

template <RowType T>
ReadResult read_row_json(JsonReader& r, T& row) {
  const auto& table = row_fields<T>();
  auto form = r.open_row(expect_struct(table.type_name()));
  if (!form) return std::move(form).error();
  T result{};
  if (*form == JsonReader::RowForm::Object) {
    std::array<bool, std::decay_t<decltype(table)>::SIZE> seen{};
    std::string key;
    for (bool first = true;; first = false) {
      auto more = r.next_key(first, key);
      if (!more) return std::move(more).error();
      if (!*more) break;
      const std::size_t i = table.identify(key);
      if (i >= table.size()) {
        if (auto skipped = r.skip_value(); !skipped) return skipped;
        continue;
      }
      if (seen[i]) return r.fail(duplicate_field(table.name(i)));
      seen[i] = true;
      auto read = table.visit(i, [&](const auto& f) { return field_from_json(r, result.*f.member); });
      if (!read) return read;
    }
    for (std::size_t i = 0; i < table.size(); ++i) {
      if (!seen[i] && !table.infos()[i].optional) return r.fail(missing_field(table.name(i)));
    }
  } else {
    for (std::size_t i = 0; i < table.size(); ++i) {
      auto more = r.next_element(i == 0);
      if (!more) return std::move(more).error();
      if (!*more) return r.fail(invalid_length(i, expect_struct_elements(table.type_name(), table.size())));
      auto read = table.visit(i, [&](const auto& f) { return field_from_json(r, result.*f.member); });
      if (!read) return read;
    }
    if (auto closed = r.close_row_array(); !closed) return closed;
  }
  row = std::move(result);
  return {};
}

template <RowType T>
Expected<T, std::string> deserialize_row_json(std::string_view text) {
  JsonReader reader(text);
  if (auto size = reader.start(); !size) return std::move(size).error();
  T row{};
  if (auto read = read_row_json(reader, row); !read) return std::move(read).error();
  if (auto end = reader.finish(); !end) return std::move(end).error();
  return row;
}

template <RowType T>
void append_debug_row(std::string& out, const T& row) {
  const auto& table = row_fields<T>();
  out += table.type_name();
  out += " { ";
  bool first = true;
  table.for_each([&](const auto& f) {
    if (!first) out += ", ";
    first = false;
    out += f.name;
    out += ": ";
    if (f.redacted) {
      field_debug_redacted(out, row.*f.member);
    } else {
      field_debug(out, row.*f.member);
    }
  });
  out += " }";
}

template <RowType T>
std::string debug_text(const T& row) {
  std::string out;
  append_debug_row(out, row);
  return out;
}

template <RowType T>
T clone_row(const T& row) {
  return row;  // every member owns its texts and bytes, so a copy shares nothing
}

template <RowType T>
T template_row() {
  T row{};
  row_fields<T>().for_each([&](const auto& f) {
    using M = typename std::decay_t<decltype(f)>::Member;
    row.*f.member = CodecOf<M>::zero();
  });
  return row;
}

}  // namespace orvel_depot_lib::serial
