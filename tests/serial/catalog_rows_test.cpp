// What is particular to the task, favourite, tag, playlist, search, trash and query result rows.
#include <gtest/gtest.h>

#include "app/serial/catalog_rows.h"
#include "tests/serial/db_values.h"

namespace orvel_depot_lib::serial {
namespace {

using namespace testing;
using db::DbKind;

// Builds rows, Maps and Arrays by hand and compares them with what the row functions return: the
// value map, the JSON text, the debug text, a row read back, or the exact error of refused input.
// Rows are made with designated initialisers, so a field that is not named keeps its default, and
// equality with the expected row also shows that nothing else was set. Fields can be addressed by
// name or by unsigned position, and much of what differs between similar rows shows up only as a
// shift of those positions.
TEST(CatalogRows, FavouriteAndPlaylistRowsShareEveryForm) {
  const FileStar star{.id = "s", .file_id = "f", .ctime = 1, .mtime = 2, .src = ""};
  const Playlist item{.id = "s", .file_id = "f", .ctime = 1, .mtime = 2, .src = ""};
  // Neither the value map nor the JSON carries the type name, so equal fields give equal output
  // for both types.
  EXPECT_EQ(serialize_row_value(star), serialize_row_value(item));
  EXPECT_EQ(serialize_row_json(star), serialize_row_json(item));
  EXPECT_EQ(serialize_row_json(star), R"({"id":"s","file_id":"f","ctime":1,"mtime":2,"src":""})");
  // "FileStar" and "Playlist" both have eight letters, so dropping eight characters leaves only
  // the fields to compare.
  EXPECT_EQ(debug_text(star).substr(8), debug_text(item).substr(8));
  EXPECT_EQ(*deserialize_row_json<Playlist>(serialize_row_json(star)), item);
  // The length error names the struct being read, so here the two types do differ.
  EXPECT_EQ(deserialize_row_value<Playlist>(nulls(4)).error(),
            "invalid length 4, expected struct Playlist with 5 elements");
}

TEST(CatalogRows, TaskRowsDifferOnlyByCipherTotal) {
  // The template row has a value in each column, so the kinds show the column types by position.
  // The upload row has ten, with a second I64 at index 6.
  EXPECT_EQ(kinds_of(serialize_row_value(template_row<FileUploadTask>())),
            (std::vector<DbKind>{DbKind::Text, DbKind::Text, DbKind::U32, DbKind::U64, DbKind::U64, DbKind::I64,
                                 DbKind::I64, DbKind::U64, DbKind::Array, DbKind::Text}));
  // Nine kinds: without that I64, everything from index 6 on sits one place earlier than in the
  // upload row.
  EXPECT_EQ(kinds_of(serialize_row_value(template_row<FileDownloadTask>())),
            (std::vector<DbKind>{DbKind::Text, DbKind::Text, DbKind::U32, DbKind::U64, DbKind::U64, DbKind::I64,
                                 DbKind::U64, DbKind::Array, DbKind::Text}));

  // One Map is read as both types to show that an index means different fields. In the upload row
  // 6 is cipher_total and 9 is err_msg, while 10 is past the end and skipped.
  const db::DbValue by_position = map_of({{U32(6), I64(7)}, {U32(9), Text("e")}, {U32(10), Text("x")}});
  EXPECT_EQ(*deserialize_row_value<FileUploadTask>(by_position), (FileUploadTask{.cipher_total = 7, .err_msg = "e"}));
  // Here index 6 is progress. The last index is 8, so both 9 and 10 are skipped and no error text
  // is set.
  EXPECT_EQ(*deserialize_row_value<FileDownloadTask>(by_position), (FileDownloadTask{.progress = 7}));
  // The download row has no field of this name, so the key is skipped as unknown instead of being
  // refused.
  EXPECT_EQ(*deserialize_row_value<FileDownloadTask>(map_of({{Text("cipher_total"), I64(1)}})), FileDownloadTask{});

  // Index 2 is status, so the name and the position claim the same field. The equal values do not
  // matter.
  EXPECT_EQ(deserialize_row_value<FileUploadTask>(map_of({{Text("status"), I64(3)}, {U32(2), I64(3)}})).error(),
            "duplicate field `status`");
  EXPECT_EQ(deserialize_row_value<FileUploadTask>(map_of({{Text("progress"), I64(-1)}})).error(),
            "invalid value: integer `-1`, expected u64, key = `progress`");
  // 67 fits a byte and 256 does not. The error names the field but not the element's place in the
  // Array.
  EXPECT_EQ(deserialize_row_value<FileDownloadTask>(map_of({{Text("dst_path"), array_of({I64(67), I64(256)})}}))
                .error(),
            "invalid value: integer `256`, expected u8, key = `dst_path`");
}

TEST(CatalogRows, TagListFailsAsAWholeOnItsFirstBadRow) {
  // The first row is good, the second has text where bytes belong, and the third is no row at all.
  // The second row's error is the whole result: the first is not handed back and the third is not
  // reported.
  auto rows = decode_row_vec<FileTag>(array_of({map_of({{Text("id"), Text("a")}}),
                                                map_of({{Text("tag_name"), Text("Make")}}), Text("not a row")}));
  EXPECT_EQ(rows.error(), "invalid type: string \"Make\", expected a sequence, key = `tag_name`");
  // Index 4 is tag_name; index 9 is past the fields and is skipped.
  auto tag = deserialize_row_value<FileTag>(map_of({{U64(4), array_of({U32(77)})}, {U64(9), Text("x")}}));
  EXPECT_EQ(*tag, (FileTag{.tag_name = Bytes{77}}));
}

TEST(CatalogRows, QueryResultRowsRequireTheirFields) {
  struct Case {
    const char* what;
    std::string error;
    std::string expected;
  };
  // These fields have no absent state, so a missing key and a Null are both errors. An empty Map
  // reports `id` before `name`, following the field order. A skipped position does not stand in
  // for the field: index 1 is past the only field, so `rownum` is still reported as missing.
  const Case cases[] = {
      {"name missing", deserialize_row_value<FileIdName>(map_of({{Text("id"), Text("a")}})).error(),
       "missing field `name`"},
      {"id missing", deserialize_row_value<FileIdName>(map_of({{Text("name"), array_of({})}})).error(),
       "missing field `id`"},
      {"first missing in order", deserialize_row_value<FileIdName>(map_of({})).error(), "missing field `id`"},
      {"Null is refused", deserialize_row_value<QueryRownumResult>(map_of({{Text("rownum"), Null()}})).error(),
       "invalid type: null, expected u32, key = `rownum`"},
      {"negative", deserialize_row_value<QueryRownumResult>(map_of({{Text("rownum"), I64(-1)}})).error(),
       "invalid value: integer `-1`, expected u32, key = `rownum`"},
      {"above u32", deserialize_row_value<QueryRownumResult>(map_of({{Text("rownum"), U64(4'294'967'296)}})).error(),
       "invalid value: integer `4294967296`, expected u32, key = `rownum`"},
      {"singular length", deserialize_row_value<QueryRownumResult>(array_of({})).error(),
       "invalid length 0, expected struct QueryRownumResult with 1 element"},
      {"surplus", deserialize_row_value<QueryRownumResult>(array_of({I64(1), I64(2)})).error(),
       "invalid length 2, expected fewer elements in array"},
      {"position 1 ignored, rownum still missing", deserialize_row_value<QueryRownumResult>(map_of({{U32(1), I64(1)}}))
                                                       .error(),
       "missing field `rownum`"},
      {"trash kind out of range", deserialize_row_value<FileToDeleteResult>(map_of({{Text("f_type"), I64(40000)}}))
                                      .error(),
       "invalid value: integer `40000`, expected i16, key = `f_type`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.error, c.expected);
  }
  // Columns the struct does not have are skipped, so a wider query result can still be read into a
  // one-field row.
  EXPECT_EQ(*deserialize_row_value<QueryRownumResult>(
                map_of({{Text("rownum"), I64(7)}, {Text("id"), Text("x")}, {Text("pid"), Text("0")}})),
            QueryRownumResult{.rownum = 7});
  // Positions and names may be mixed in one Map as long as they address different fields.
  EXPECT_EQ(*deserialize_row_value<RowNumFileId>(map_of({{U32(0), I64(2)}, {Text("id"), Text("a")}})),
            (RowNumFileId{.rownum = 2, .id = "a"}));
}

TEST(CatalogRows, TrashRowWithoutItsFileRowKeepsWhatItHas) {
  // The listing's first "id" column (the file's) is the one the Map keeps; here the file row is missing.
  auto entry = deserialize_row_value<FileToDeleteResult>(map_of({{Text("id"), Null()},
                                                                {Text("name"), Null()},
                                                                {Text("f_type"), Null()},
                                                                {Text("file_id"), Text("F")},
                                                                {Text("ctime"), I64(5)}}));
  // The Null columns leave their fields unset instead of failing the row, unlike the required
  // fields of the query rows above.
  EXPECT_EQ(*entry, (FileToDeleteResult{.file_id = "F", .ctime = 5}));
}

TEST(CatalogRows, InterfaceFormsOfHistoryAndRowNumbers) {
  EXPECT_EQ(serialize_row_json(SearchHistory{.search_for = Bytes{97, 98, 99}}),
            R"({"id":null,"search_for":[97,98,99],"ctime":null})");
  // Each byte becomes a U32 entry of an Array, and an absent field still gets its key, with Null
  // as the value.
  EXPECT_EQ(serialize_row_value(SearchHistory{.search_for = Bytes{97, 98, 99}}),
            map_of({{Text("id"), Null()},
                    {Text("search_for"), array_of({U32(97), U32(98), U32(99)})},
                    {Text("ctime"), Null()}}));
  EXPECT_EQ(serialize_row_json(RowNumFileId{.rownum = 3, .id = "01HZX7Q0000000000000000000"}),
            R"({"rownum":3,"id":"01HZX7Q0000000000000000000"})");
  // The writer emits bytes as U32, but the reader also takes I64 elements that fit a byte.
  EXPECT_EQ(*deserialize_row_value<SearchHistory>(map_of({{Text("search_for"), array_of({I64(1)})}})),
            SearchHistory{.search_for = Bytes{1}});
}

}  // namespace
}  // namespace orvel_depot_lib::serial
