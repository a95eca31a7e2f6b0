// Properties every row type shares, checked on each of them: round trips through the value map and
// JSON, entry counts and order, absent fields, template rows, copies and debug texts.
#include <gtest/gtest.h>

#include <limits>

#include "app/serial/rows.h"
#include "tests/serial/db_values.h"

namespace orvel_depot_lib::serial {
namespace {

// A value for every field kind, at one end of its range ("high": maximum values, long texts with
// characters that need escaping; "low": minimum values, empty texts and byte strings).
template <class V>
V edge_value(bool high, std::size_t position);

// Fills a row by walking its field table and writing through each field's member pointer, so a
// field added to the table is covered without a change here. It calls edge_value, which calls back
// for nested rows; that is why edge_value is declared ahead of it.
template <RowType T>
T edge_row(bool high) {
  T row{};
  std::size_t position = 0;
  row_fields<T>().for_each([&](const auto& f) {
    using Value = typename FieldValue<typename std::decay_t<decltype(f)>::Member>::type;
    // The position goes into texts and byte strings, so two such fields swapped in a round trip
    // compare unequal.
    row.*f.member = edge_value<Value>(high, position++);
  });
  return row;
}

template <class V>
V edge_value(bool high, std::size_t position) {
  // The order of the branches matters: bool is also an integral type, so it has to be taken before
  // the numeric limits. What is neither a scalar nor a row ends in the last branch, as a container
  // of rows.
  if constexpr (std::is_same_v<V, std::string>) {
    // Holds a backslash followed by the letter n and then a real line break, which an escaper must
    // keep apart, besides a quote, control bytes and multi-byte UTF-8.
    return high ? "q\"b\\n\n\x01/\x7f\xc3\xa9\xe6\x96\x87" + std::to_string(position) : "";
  } else if constexpr (std::is_same_v<V, Bytes>) {
    // Three bytes whatever the position; the debug text test below expects exactly that length.
    return high ? Bytes{0, static_cast<std::uint8_t>(position), 255} : Bytes{};
  } else if constexpr (std::is_same_v<V, bool>) {
    return high;
  } else if constexpr (std::is_integral_v<V>) {
    return high ? std::numeric_limits<V>::max() : std::numeric_limits<V>::min();
  } else if constexpr (RowType<V>) {
    return edge_row<V>(high);
  } else {
    // Two unlike rows, one from each end, so that lost or reordered elements show.
    return V{edge_row<typename V::value_type>(high), edge_row<typename V::value_type>(!high)};
  }
}

template <class T>
class AllRows : public ::testing::Test {};

using RowTypes =
    ::testing::Types<FileInfo, FileMeta, FileStar, Playlist, FileTag, FileUploadTask, FileDownloadTask, FileToDelete,
                     FileToDeleteResult, SearchHistory, FileIdName, RowNumFileId, QueryRownumResult, Settings,
                     UserSettings, SaveBaseSettingsResponse, StoreInfo, SyncConfig, StoreInfoResponse, TaskData,
                     AsyncTaskInfo, SyncStatus>;
TYPED_TEST_SUITE(AllRows, RowTypes);

TYPED_TEST(AllRows, RoundTripsThroughTheValueMapAndJson) {
  for (const TypeParam& row : {edge_row<TypeParam>(true), edge_row<TypeParam>(false), TypeParam{}}) {
    SCOPED_TRACE(debug_text(row));
    const db::DbValue map = serialize_row_value(row);
    auto from_map = deserialize_row_value<TypeParam>(map);
    ASSERT_TRUE(from_map) << from_map.error();
    EXPECT_EQ(*from_map, row);

    const std::string json = serialize_row_json(row);
    // The edge texts contain no space, so one found here comes from the layout; a space added to
    // edge_value would break this check.
    EXPECT_EQ(json.find_first_of(" \n\t\r"), std::string::npos) << json;  // compact, and no raw line break
    auto from_json = deserialize_row_json<TypeParam>(json);
    ASSERT_TRUE(from_json) << from_json.error();
    EXPECT_EQ(*from_json, row);

    const TypeParam copy = clone_row(row);
    EXPECT_EQ(copy, row);
  }
}

TYPED_TEST(AllRows, ValueMapHasOneEntryPerFieldInDeclarationOrder) {
  const auto& table = row_fields<TypeParam>();
  const db::DbValue map = serialize_row_value(TypeParam{});
  std::vector<std::string> names;
  for (const FieldInfo& info : table.infos()) names.emplace_back(info.name);
  EXPECT_EQ(testing::keys_of(map), names);
  for (std::size_t i = 0; i < table.size(); ++i) {
    // field_identifier is the inverse of name(i); an unknown name gives the table's size, one past
    // the last index.
    EXPECT_EQ(TypeParam::field_identifier(table.name(i)), i);
  }
  EXPECT_EQ(TypeParam::field_identifier("no_such_field"), table.size());
}

TYPED_TEST(AllRows, AbsentFieldsAreNullAndNeverLeftOut) {
  const auto& table = row_fields<TypeParam>();
  const db::DbValue map = serialize_row_value(TypeParam{});
  const std::string json = serialize_row_json(TypeParam{});
  for (std::size_t i = 0; i < table.size(); ++i) {
    const FieldInfo& info = table.infos()[i];
    if (!info.optional) continue;
    // Entry i belongs to field i because the map keeps declaration order, which the test before
    // this one checks.
    EXPECT_TRUE(map.get_if<db::DbMap>()->entries()[i].second.is_null()) << info.name;
    EXPECT_NE(json.find("\"" + std::string(info.name) + "\":null"), std::string::npos) << json;
  }
}

TYPED_TEST(AllRows, TemplateRowHasEveryValuePresentAndEmpty) {
  const db::DbValue map = serialize_row_value(template_row<TypeParam>());
  for (const db::DbMap::Entry& entry : *map.get_if<db::DbMap>()) {
    const db::DbValue& value = entry.second;
    SCOPED_TRACE(*entry.first.get_if<std::string>());
    EXPECT_FALSE(value.is_null());
    if (const auto* text = value.get_if<std::string>()) {
      EXPECT_TRUE(text->empty());
    }
    if (const auto* array = value.get_if<db::DbArray>()) {
      EXPECT_TRUE(array->empty());
    }
  }
}

// Byte strings and nonces (of any kind) are shown by their length only.
TYPED_TEST(AllRows, DebugTextNamesTypeAndFieldsWithoutShowingBytesOrNonces) {
  const auto& table = row_fields<TypeParam>();
  const std::string text = debug_text(edge_row<TypeParam>(true));
  // rfind from position 0 can match only at the very start, so this is a prefix test.
  EXPECT_EQ(text.rfind(std::string(table.type_name()) + " { ", 0), 0u) << text;
  std::size_t at = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const FieldInfo& info = table.infos()[i];
    // Each search starts at the previous field's match, so names out of declaration order fail.
    at = text.find(std::string(info.name) + ": ", at);
    ASSERT_NE(at, std::string::npos) << info.name << " in " << text;
    const std::size_t value_at = at + info.name.size() + 2;
    if (info.kind == FieldKind::Bytes) {
      // 18 is the length of the expected text itself, so only the start of the value is compared.
      EXPECT_EQ(text.compare(value_at, 18, "<redacted 3 bytes>"), 0) << text;
    } else if (info.name == "nonce") {
      // The length counts bytes and varies with the position: 14 fixed bytes plus the digits, so
      // 15 for field 4 and 16 for field 12.
      const std::string shown = "<redacted " + std::to_string(edge_value<std::string>(true, i).size()) + " bytes>";
      EXPECT_EQ(text.compare(value_at, shown.size(), shown), 0) << text;
    }
  }
}

// The values of the template row as an Array, with `extra` more elements.
template <class T>
db::DbValue template_array(std::size_t fields_kept, std::size_t extra) {
  db::DbArray array;
  const db::DbValue map = serialize_row_value(template_row<T>());
  for (const db::DbMap::Entry& entry : *map.get_if<db::DbMap>()) {
    // Keeps the leading fields in order; a count below the number of fields drops the last ones.
    if (array.size() < fields_kept) array.push_back(entry.second);
  }
  for (std::size_t i = 0; i < extra; ++i) array.push_back(testing::Null());
  return array;
}

// For a row of three fields, three elements decode, two give "invalid length 2" with the expected
// struct and count, and four give "invalid length 4, expected fewer elements in array". The row
// needs at least one field, since n - 1 is unsigned.
TYPED_TEST(AllRows, ArrayFormNeedsExactlyOneElementPerField) {
  const auto& table = row_fields<TypeParam>();
  const std::string name(table.type_name());
  const std::size_t n = table.size();
  const std::string elements = n == 1 ? " with 1 element" : " with " + std::to_string(n) + " elements";
  EXPECT_TRUE(deserialize_row_value<TypeParam>(template_array<TypeParam>(n, 0)));
  EXPECT_EQ(deserialize_row_value<TypeParam>(template_array<TypeParam>(n - 1, 0)).error(),
            "invalid length " + std::to_string(n - 1) + ", expected struct " + name + elements);
  EXPECT_EQ(deserialize_row_value<TypeParam>(template_array<TypeParam>(n, 1)).error(),
            "invalid length " + std::to_string(n + 1) + ", expected fewer elements in array");
  EXPECT_EQ(deserialize_row_value<TypeParam>(testing::Text("x")).error(),
            "invalid type: string \"x\", expected struct " + name);
  EXPECT_EQ(decode_row_vec<TypeParam>(testing::map_of({})).error(), "invalid type: map, expected a sequence");
}

}  // namespace
}  // namespace orvel_depot_lib::serial
