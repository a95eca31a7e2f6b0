#include "platform/db/value_text.h"

#include <gtest/gtest.h>

namespace orvel_depot_lib::db {
namespace {

TEST(ValueText, ListsAndMapsHaveTheirStoredText) {
  EXPECT_EQ(to_json(DbArray{DbValue(104u), DbValue(105u)}), "[104,105]");
  EXPECT_EQ(to_json(DbArray{}), "[]");
  DbMap data;
  data.insert_or_assign("file_id", "01HX\"q\\\n");
  data.insert_or_assign("n", std::int64_t{-3});
  EXPECT_EQ(to_json(data), R"({"file_id":"01HX\"q\\\n","n":-3})");
}

TEST(ValueText, ByteListParsingIsStrict) {
  struct Case {
    std::string_view text;
    bool is_list;
  };
  for (auto [text, is_list] : {Case{"[104,105]", true}, {"[]", true}, {"[0,255]", true}, {"[256]", false},
                               {"[1, 2]", false}, {"[-1]", false}, {"[01]", false}, {"[1,]", false},
                               {"null", false}, {"[a]", false}, {"[1,2", false}, {"", false}}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_byte_list(text).has_value(), is_list);
  }
  EXPECT_EQ(*parse_byte_list("[104,105]"), (DbArray{DbValue(104u), DbValue(105u)}));
}

TEST(ValueText, MapParsingKeepsOrderAndRefusesNonObjects) {
  auto map = parse_json_map(R"({"b":1,"a":"x"})");
  ASSERT_TRUE(map);
  EXPECT_EQ(to_json(*map), R"({"b":1,"a":"x"})");
  for (std::string_view text : {"null", "[1,2]", "{", "{\"a\":}", "\"x\""}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_json_map(text));
  }
}

TEST(ValueText, LogJsonHidesByteValuesAndRedactedArguments) {
  DbArray args{DbValue("id1"), DbValue(DbArray{DbValue(1u), DbValue(2u), DbValue(3u)}), redacted("secret-hex"),
               DbValue(DbBytes{9, 9}), DbValue(std::uint64_t{7})};
  EXPECT_EQ(args_log_json(args),
            R"(["id1","<redacted 3 bytes>","<redacted 10 bytes>","<redacted 2 bytes>",7])");
}

}  // namespace
}  // namespace orvel_depot_lib::db
