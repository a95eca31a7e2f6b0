// The value-map form of rows and its reader, on the file rows: kinds, order, template rows, and the
// exact error texts of bad database values.
#include <gtest/gtest.h>

#include "app/serial/file_rows.h"
#include "tests/serial/db_values.h"

namespace orvel_depot_lib::serial {
namespace {

using namespace testing;
using db::DbKind;

// Checks the database side of rows in both directions. A row is written as a Map with one entry
// per field, and database values are read back by name, by position or as a full-length Array. The
// reader is looser than the writer: it takes any integer kind that fits the field, text held as
// Bytes, and values wrapped in Ext. Refusals are compared by their whole text, so the order of the
// checks matters wherever an input has more than one fault. Field positions follow the declared
// order and are shared by the field table, unsigned keys and Arrays.
db::DbValue bytes_value(std::string_view s) { return db::DbValue(db::DbBytes(s.begin(), s.end())); }
// Wraps a value in one Ext layer; nested calls stack layers, which the reader has to peel one
// after the other.
db::DbValue ext(db::DbValue inner) { return db::DbExt("Json", std::move(inner)); }

TEST(RowValue, FileInfoKindsFollowTheFieldTypes) {
  // Fields left out here, such as pid, are absent, while atime is present with the value 0. The
  // two must be written differently.
  const FileInfo row{.id = "a",
                     .file_type = 200,
                     .flags = 16384,
                     .mode = -1,
                     .status = 1,
                     .atime = 0,
                     .size = 5,
                     .name = Bytes{'a', '.', 'm', 'p', '4'}};
  const db::DbValue map = serialize_row_value(row);
  // All 18 keys are expected in declared order, including those of absent fields.
  EXPECT_EQ(keys_of(map), (std::vector<std::string>{"id", "pid", "file_type", "flags", "mode", "status", "atime",
                                                     "mtime", "ctime", "size", "store_id", "name", "media_type",
                                                     "oatime", "omtime", "octime", "object_key", "src"}));
  const auto& m = *map.get_if<db::DbMap>();
  // The kind comes from the field's type, not from its value: the 16-bit file_type and the
  // positive flags stay signed as I32, and the one-byte status becomes U32.
  EXPECT_EQ(*m.find("file_type"), I32(200));
  EXPECT_EQ(*m.find("flags"), I32(16384));
  EXPECT_EQ(*m.find("mode"), I32(-1));
  EXPECT_EQ(*m.find("status"), U32(1));
  // Zero is a present value and must not turn into Null.
  EXPECT_EQ(*m.find("atime"), U64(0));
  EXPECT_EQ(*m.find("size"), I64(5));
  EXPECT_EQ(*m.find("name"), array_of({U32(97), U32(46), U32(109), U32(112), U32(52)}));
  EXPECT_EQ(*m.find("pid"), Null());
}

TEST(RowValue, TemplateRowsGiveEveryColumnAPresentValue) {
  // Text and Array stand where an ordinary row could have Null, so the list gives the kind of each
  // of the 18 columns even for optional fields.
  EXPECT_EQ(kinds_of(serialize_row_value(template_row<FileInfo>())),
            (std::vector<DbKind>{DbKind::Text, DbKind::Text, DbKind::I32, DbKind::I32, DbKind::I32, DbKind::U32,
                                 DbKind::U64, DbKind::U64, DbKind::U64, DbKind::I64, DbKind::Text, DbKind::Array,
                                 DbKind::Text, DbKind::U64, DbKind::U64, DbKind::U64, DbKind::Text, DbKind::Text}));
  const db::DbValue meta = serialize_row_value(template_row<FileMeta>());
  EXPECT_EQ(kinds_of(meta), (std::vector<DbKind>{DbKind::Text, DbKind::Text, DbKind::U64, DbKind::U64, DbKind::Text,
                                                 DbKind::Array, DbKind::Text, DbKind::U64, DbKind::Text}));
  // The template's byte field is present but empty, which gives an empty Array; an absent one
  // would give Null.
  EXPECT_EQ(*meta.get_if<db::DbMap>()->find("file_path"), array_of({}));
  EXPECT_EQ(*meta.get_if<db::DbMap>()->find("nonce"), Text(""));
}

TEST(RowValue, FieldTableDescribesColumns) {
  const auto infos = row_fields<FileMeta>().infos();
  // Stops the test here if the table has another size, because the lines below index into it.
  ASSERT_EQ(infos.size(), 9u);
  EXPECT_EQ(infos[5].name, "file_path");
  EXPECT_EQ(infos[5].kind, FieldKind::Bytes);
  EXPECT_TRUE(infos[5].optional);
  // Returns the field's index. The same lookup takes the name as text or as bytes.
  EXPECT_EQ(FileMeta::field_identifier("thumb_file_key"), 6u);
  EXPECT_EQ(FileMeta::field_identifier(as_bytes("mtime")), 7u);
  // An unknown name returns the number of fields, 9 here and 18 for FileInfo, which is one past
  // the last index. Case counts, and a prefix such as "sr" is no match.
  EXPECT_EQ(FileMeta::field_identifier("Mtime"), 9u);
  EXPECT_EQ(FileInfo::field_identifier("src"), 17u);
  EXPECT_EQ(FileInfo::field_identifier("sr"), 18u);
}

TEST(RowValue, ReadsWhatTheDatabaseHandsBack) {
  struct Case {
    const char* what;
    db::DbValue input;
    FileInfo expected;
  };
  // Index 7 is mtime, so an unsigned key 7 sets the same field as that name. Index 18 is the first
  // past the end, and it is skipped just like the largest u64. Ext layers are peeled from the row,
  // its keys and its values alike. A key given as Bytes is matched as a name. An Array has to hold
  // all 18 positions, and Null in each of them yields an empty row.
  const Case cases[] = {
      {"integers come back as I64",
       map_of({{Text("status"), I64(2)}, {Text("mtime"), I64(1'700'000'000'000)}, {Text("file_type"), I64(-32768)}}),
       {.file_type = -32768, .status = 2, .mtime = 1'700'000'000'000}},
      {"any integer kind in range", map_of({{Text("size"), U64(7)}, {Text("flags"), U32(3)}}),
       {.flags = 3, .size = 7}},
      {"byte string from an Array of I64", map_of({{Text("name"), array_of({I64(0), I64(255)})}}),
       {.name = Bytes{0, 255}}},
      {"empty Array is a present empty name", map_of({{Text("name"), array_of({})}}), {.name = Bytes{}}},
      {"text from UTF-8 Bytes", map_of({{Text("id"), bytes_value("abc")}}), {.id = "abc"}},
      {"keys match exactly", map_of({{Text("Name"), array_of({I64(1)})}}), {}},
      {"unknown keys are skipped whatever they hold",
       map_of({{Text("foo"), map_of({{Text("x"), Text("y")}})}, {Text("id"), Text("a")}}), {.id = "a"}},
      {"empty Map", map_of({}), {}},
      {"unsigned key is a position", map_of({{U32(0), Text("a")}, {U64(7), I64(9)}}), {.id = "a", .mtime = 9}},
      {"position beyond the fields is ignored", map_of({{U32(18), Text("x")}, {U64(UINT64_MAX), Text("y")}}), {}},
      {"Null gives an absent field", map_of({{Text("id"), Null()}}), {}},
      {"Ext is read as its inner value",
       ext(map_of({{ext(Text("status")), ext(I64(3))}, {Text("id"), ext(ext(Text("a")))}})),
       {.id = "a", .status = 3}},
      {"Bytes key names a field", map_of({{bytes_value("pid"), Text("0")}}), {.pid = "0"}},
      {"Array by position", nulls(18), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto row = deserialize_row_value<FileInfo>(c.input);
    // A refused case ends the test with its error text, because the comparison below needs a row.
    ASSERT_TRUE(row) << row.error();
    EXPECT_EQ(*row, c.expected) << debug_text(*row);
  }
}

// Makes n Nulls and replaces the one at index `at`, which must be below n. With the other
// positions absent, only that element can cause a value error.
db::DbValue array_with(std::size_t n, std::size_t at, db::DbValue value) {
  db::DbArray a(n);
  a[at] = std::move(value);
  return a;
}

// The wording separates two faults: "invalid type" is a kind the field does not take, and "invalid
// value" is an accepted kind whose content does not fit, such as 256 for a byte or Bytes that are
// not UTF-8 for a string.
TEST(RowValue, RefusesBadValuesWithOneClearText) {
  struct Case {
    db::DbValue input;
    std::string error;
  };
  // A plain Null leaves a field absent, but a Null inside Ext is read as a value and refused. Only
  // unsigned integers are positions, so the key I32(0) is no field identifier although its value
  // is 0. A field reached by unsigned key reports an empty key name, and one reached through an
  // Array has no key suffix. Index 5 is status: in the Array of 19 its bad value is met before the
  // surplus element, so the value error wins over the length error.
  const Case cases[] = {
      {map_of({{Text("status"), I64(256)}}), "invalid value: integer `256`, expected u8, key = `status`"},
      {map_of({{Text("status"), I64(-1)}}), "invalid value: integer `-1`, expected u8, key = `status`"},
      {map_of({{Text("file_type"), I64(40000)}}), "invalid value: integer `40000`, expected i16, key = `file_type`"},
      {map_of({{Text("atime"), I64(-5)}}), "invalid value: integer `-5`, expected u64, key = `atime`"},
      {map_of({{Text("atime"), F64(5.0)}}), "invalid type: floating point `5.0`, expected u64, key = `atime`"},
      {map_of({{Text("size"), Text("5")}}), "invalid type: string \"5\", expected i64, key = `size`"},
      {map_of({{Text("size"), U64(UINT64_MAX)}}),
       "invalid value: integer `18446744073709551615`, expected i64, key = `size`"},
      {map_of({{Text("name"), bytes_value("hi")}}), "invalid type: byte array, expected a sequence, key = `name`"},
      {map_of({{Text("name"), Text("hi")}}), "invalid type: string \"hi\", expected a sequence, key = `name`"},
      {map_of({{Text("name"), array_of({I64(300)})}}), "invalid value: integer `300`, expected u8, key = `name`"},
      {map_of({{Text("name"), array_of({Null()})}}), "invalid type: null, expected u8, key = `name`"},
      {map_of({{Text("id"), bytes_value("\xff")}}), "invalid value: byte array, expected a string, key = `id`"},
      {map_of({{Text("id"), I64(1)}}), "invalid type: integer `1`, expected a string, key = `id`"},
      {map_of({{Text("id"), Text("say \"hi\"\\")}, {Text("pid"), map_of({})}}),
       "invalid type: map, expected a string, key = `pid`"},
      {map_of({{Text("status"), ext(Null())}}), "invalid type: null, expected u8, key = `status`"},
      {map_of({{U32(7), Text("x")}}), "invalid type: string \"x\", expected u64, key = ``"},
      {map_of({{Text("id"), Text("a")}, {Text("id"), Null()}}), "duplicate field `id`"},
      {map_of({{U32(0), Text("a")}, {Text("id"), Text("a")}}), "duplicate field `id`"},
      {map_of({{Text("mtime"), I64(1)}, {Text("mtime"), I64(1)}}), "duplicate field `mtime`"},
      {map_of({{I32(0), Text("a")}}), "invalid type: integer `0`, expected field identifier"},
      {map_of({{db::DbValue(true), Text("a")}}), "invalid type: boolean `true`, expected field identifier"},
      {map_of({{Null(), Text("a")}}), "invalid type: null, expected field identifier"},
      {nulls(5), "invalid length 5, expected struct FileInfo with 18 elements"},
      {nulls(19), "invalid length 19, expected fewer elements in array"},
      {array_with(18, 5, I64(256)), "invalid value: integer `256`, expected u8"},
      {array_with(19, 5, I64(256)), "invalid value: integer `256`, expected u8"},
      {Text("x"), "invalid type: string \"x\", expected struct FileInfo"},
      {Null(), "invalid type: null, expected struct FileInfo"},
      {db::DbValue(db::DbBytes{1}), "invalid type: byte array, expected struct FileInfo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto row = deserialize_row_value<FileInfo>(c.input);
    // Prints the row if a bad value was accepted, and stops before the missing error is read.
    ASSERT_FALSE(row) << debug_text(*row);
    EXPECT_EQ(row.error(), c.error);
  }
}

TEST(RowValue, FirstBadEntryDecides) {
  // Entries are tested in order: key kind, duplicate, value.
  auto row = deserialize_row_value<FileInfo>(
      map_of({{Text("status"), I64(256)}, {I32(1), Text("x")}, {Text("status"), I64(1)}}));
  // The second entry has a signed key and the third repeats `status`, but neither is reached once
  // the first value is out of range.
  EXPECT_EQ(row.error(), "invalid value: integer `256`, expected u8, key = `status`");
}

TEST(RowValue, FileMetaPositionsAndLengths) {
  // Index 7 is mtime, while 9 and 12 are past the last index, 8. FileMeta has no ctime, so its
  // floating point value is skipped without a type check.
  auto by_position = deserialize_row_value<FileMeta>(
      map_of({{U32(7), I64(5)}, {U32(9), Text("x")}, {U64(12), Text("y")}, {Text("ctime"), F64(1.5)}}));
  ASSERT_TRUE(by_position) << by_position.error();
  EXPECT_EQ(*by_position, (FileMeta{.mtime = 5}));

  struct Case {
    db::DbValue input;
    std::string error;
  };
  // The wording differs by side: 8 elements are too few and name the struct, while 10 are too many
  // and do not. The name `id` and position 0 are the same field, so together they are a duplicate.
  const Case cases[] = {
      {nulls(8), "invalid length 8, expected struct FileMeta with 9 elements"},
      {nulls(0), "invalid length 0, expected struct FileMeta with 9 elements"},
      {nulls(10), "invalid length 10, expected fewer elements in array"},
      {map_of({{Text("id"), Text("a")}, {U64(0), Text("b")}}), "duplicate field `id`"},
      {map_of({{Text("nonce"), Text("a")}, {Text("nonce"), Text("b")}}), "duplicate field `nonce`"},
      {map_of({{I64(7), I64(5)}}), "invalid type: integer `7`, expected field identifier"},
      {map_of({{Text("chunk_len"), I64(-1)}}), "invalid value: integer `-1`, expected u64, key = `chunk_len`"},
      {Text("m"), "invalid type: string \"m\", expected struct FileMeta"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto row = deserialize_row_value<FileMeta>(c.input);
    ASSERT_FALSE(row);
    EXPECT_EQ(row.error(), c.error);
  }
}

TEST(RowValue, DecodesListsOfRows) {
  // An empty Array is a success with no rows, not an error.
  auto empty = decode_row_vec<FileMeta>(array_of({}));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // Each element is read on its own, so a Map and a positional Array can stand in one list. The
  // nine Nulls become a row with no field set.
  auto rows = decode_row_vec<FileMeta>(array_of({map_of({{Text("id"), Text("a")}}), nulls(9)}));
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(*rows, (std::vector<FileMeta>{{.id = "a"}, {}}));

  EXPECT_EQ(decode_row_vec<FileMeta>(map_of({})).error(), "invalid type: map, expected a sequence");
  // Decoding ends at the second element: the third is no row either but is not reported, and the
  // text does not say which element failed.
  EXPECT_EQ(decode_row_vec<FileInfo>(array_of({map_of({}), map_of({{Text("status"), I64(-1)}}), Text("x")}))
                .error(),
            "invalid value: integer `-1`, expected u8, key = `status`");
}

TEST(RowValue, RowsRoundTripThroughTheValueMap) {
  // thumb_file_key is left out and src is set to empty text, so the round trip must bring back the
  // first as absent and the second as present. The largest u64 checks that mtime does not pass
  // through a signed kind.
  const FileMeta meta{.id = "01HZX0000000000000000000AB",
                      .file_id = "01HZX0000000000000000000CD",
                      .chunk_len = 4'194'304,
                      .buffer_len = 16'384,
                      .nonce = std::string(38, 'a'),
                      .file_path = Bytes{47, 97, 255},
                      .mtime = UINT64_MAX,
                      .src = ""};
  const db::DbValue map = serialize_row_value(meta);
  EXPECT_EQ(*map.get_if<db::DbMap>()->find("file_path"), array_of({U32(47), U32(97), U32(255)}));
  EXPECT_EQ(*deserialize_row_value<FileMeta>(map), meta);
  // A row with no fields set writes Null under each key, and reading those Nulls gives the same
  // empty row again.
  EXPECT_EQ(*deserialize_row_value<FileMeta>(serialize_row_value(FileMeta{})), FileMeta{});
}

}  // namespace
}  // namespace orvel_depot_lib::serial
