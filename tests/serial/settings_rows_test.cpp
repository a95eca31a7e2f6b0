// What is particular to the settings rows, the store rows and the two settings replies.
#include <gtest/gtest.h>

#include "app/serial/settings_rows.h"
#include "tests/serial/db_values.h"

namespace orvel_depot_lib::serial {
namespace {

using namespace testing;

// Here zero and absent must stay apart: mtime set to 0 prints as 0, while fields left unset print
// as null instead of being dropped. The full strings also fix the member order of both row types.
TEST(SettingsRows, QueryRowsCarryOnlyTheirMark) {
  EXPECT_EQ(serialize_row_json(Settings{.mtime = 0}),
            R"({"id":null,"name":null,"nonce":null,"user_code":null,"email":null,"ctime":null,"mtime":0,"src":null})");
  EXPECT_EQ(serialize_row_json(StoreInfo{.mtime = 0}),
            R"({"id":null,"type_id":null,"name":null,"access_key":null,"secret_key":null,"nonce":null,)"
            R"("region":null,"bucket_name":null,"endpoint":null,"ctime":null,"mtime":0,"src":null})");
}

TEST(SettingsRows, SignedFieldsKeepTheirSignAndRange) {
  // JSON would print -1 for either integer width, so the map values are compared instead: id has
  // to be an I64 and type_id, two checks down, an I32.
  EXPECT_EQ(*serialize_row_value(Settings{.id = -1}).get_if<db::DbMap>()->find("id"), I64(-1));
  // The first 25 characters end with the quote that opens the next key, so the comma after -1 is
  // part of what is compared.
  EXPECT_EQ(serialize_row_json(StoreInfo{.type_id = -1}).substr(0, 25), R"({"id":null,"type_id":-1,")");
  EXPECT_EQ(*serialize_row_value(StoreInfo{.type_id = -1}).get_if<db::DbMap>()->find("type_id"), I32(-1));
  // On reading, the stored integer type need not match the field's. A U32 holding 5 fits the i64
  // id, and an I64 holding 300 fits the i32 cache_size.
  EXPECT_EQ(deserialize_row_value<Settings>(map_of({{Text("id"), U32(5)}}))->id, 5);
  EXPECT_EQ(deserialize_row_value<UserSettings>(map_of({{Text("cache_size"), I64(300)}}))->cache_size, 300);
  EXPECT_EQ(deserialize_row_value<StoreInfo>(map_of({{Text("type_id"), I64(7)}}))->type_id, 7);

  struct Case {
    std::string error;
    std::string expected;
  };
  // The large numbers sit just outside their field: 9223372036854775808 is one above the i64
  // maximum and 2147483648 one above the i32 maximum. 4294967295 would turn into -1 if its low 32
  // bits were simply reused, so it must be refused. Fractions and numeric text are not converted.
  // Errors about a value name the key; a repeated field or a key of the wrong type has no such
  // suffix.
  const Case cases[] = {
      {deserialize_row_value<Settings>(map_of({{Text("id"), U64(9'223'372'036'854'775'808ULL)}})).error(),
       "invalid value: integer `9223372036854775808`, expected i64, key = `id`"},
      {deserialize_row_value<UserSettings>(map_of({{Text("cache_size"), I64(2'147'483'648)}})).error(),
       "invalid value: integer `2147483648`, expected i32, key = `cache_size`"},
      {deserialize_row_value<UserSettings>(map_of({{Text("cache_size"), U64(4'294'967'295)}})).error(),
       "invalid value: integer `4294967295`, expected i32, key = `cache_size`"},
      {deserialize_row_value<UserSettings>(map_of({{Text("cache_size"), F64(1.5)}})).error(),
       "invalid type: floating point `1.5`, expected i32, key = `cache_size`"},
      {deserialize_row_value<UserSettings>(map_of({{Text("cache_size"), Text("5")}})).error(),
       "invalid type: string \"5\", expected i32, key = `cache_size`"},
      {deserialize_row_value<StoreInfo>(map_of({{Text("type_id"), U64(4'294'967'295)}})).error(),
       "invalid value: integer `4294967295`, expected i32, key = `type_id`"},
      {deserialize_row_value<Settings>(map_of({{Text("email"), Text("a")}, {Text("email"), Text("b")}})).error(),
       "duplicate field `email`"},
      {deserialize_row_value<Settings>(map_of({{I64(3), Text("a")}})).error(),
       "invalid type: integer `3`, expected field identifier"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error, c.expected);
  // Integer keys are field positions counted from zero: id, name, nonce, user_code makes 3 the
  // user_code. Settings has eight fields, so position 8 is one past the end and is skipped without
  // an error.
  EXPECT_EQ(deserialize_row_value<Settings>(map_of({{U32(3), Text("code")}, {U32(8), Text("x")}}))->user_code, "code");
  EXPECT_EQ(deserialize_row_value<UserSettings>(map_of({{U32(3), Text("en")}}))->lang, "en");
}

TEST(SettingsRows, BaseSettingsReplyIsAlwaysSixMembers) {
  // Unlike the rows above, this reply has no null: unset texts are written as "" and an unset
  // cache_size as 0.
  EXPECT_EQ(serialize_row_json(SaveBaseSettingsResponse{}),
            R"({"setting_id":"","name":"","user_code":"","lang":"","cache_size":0,"app_inst_id":""})");
  // The name is the four characters a, quote, b, backslash, and the last three of these checks
  // matter to JSON: quote and backslash each gain a backslash. setting_id stays a quoted string
  // even when it is all digits.
  EXPECT_EQ(serialize_row_json(SaveBaseSettingsResponse{
                .setting_id = "1700000000000", .name = "a\"b\\", .cache_size = -1, .app_inst_id = "x"}),
            R"({"setting_id":"1700000000000","name":"a\"b\\","user_code":"","lang":"","cache_size":-1,)"
            R"("app_inst_id":"x"})");
}

TEST(SettingsRows, StoreListShowsKeysMasked) {
  struct Case {
    std::string stored;
    std::optional<std::string> shown;
  };
  // The mask is the first four characters, three stars and the last four. The two ends may
  // overlap, so "abcde" gives abcd and bcde. Below four characters there is no masked form and the
  // result is nullopt, not an empty string.
  const Case cases[] = {
      {"abcd", "abcd***abcd"},
      {"abcde", "abcd***bcde"},
      {std::string(32, 'a') + "1234", "aaaa***1234"},
      {"abc", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_key(c.stored), c.shown) << c.stored;

  const StoreInfo row{.id = "S", .type_id = 9, .name = "n", .access_key = "0123456789abcdef",
                      .secret_key = "fedcba9876543210ff", .nonce = "00", .region = "r", .bucket_name = "b",
                      .endpoint = "https://e", .ctime = 1, .mtime = 2, .src = ""};
  auto item = to_store_info_response(row);
  ASSERT_TRUE(item);
  // The numeric type_id 9 comes out as the string store_type "9", and nonce, ctime, mtime and src
  // do not appear in the reply.
  EXPECT_EQ(serialize_row_json(*item),
            R"({"id":"S","store_type":"9","name":"n","access_key":"0123***cdef","secret_key":"fedc***10ff",)"
            R"("region":"r","bucket_name":"b","endpoint":"https://e"})");
  // Each variant starts as a copy of the complete row and changes one field, so a different result
  // can only come from that field.
  StoreInfo negative = row;
  negative.type_id = -3;
  EXPECT_EQ(to_store_info_response(negative)->store_type, "-3");
  StoreInfo short_key = row;
  short_key.secret_key = "ab";
  // A key too short to mask leaves the whole row without a reply, rather than a reply with that
  // key missing.
  EXPECT_FALSE(to_store_info_response(short_key));
  StoreInfo no_region = row;
  // Absent is not the same as empty: this clears the optional itself, and the conversion then
  // yields nothing.
  no_region.region.reset();
  EXPECT_FALSE(to_store_info_response(no_region));
}

}  // namespace
}  // namespace orvel_depot_lib::serial
