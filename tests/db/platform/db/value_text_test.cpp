/*
 * Pins how database values are written as JSON text, how byte lists and objects are read back, and
 * what form statement arguments take in a log. Written text is compared with exact literals, so a
 * change in spacing, order or escaping shows up here. The byte list parser is checked twice:
 * against a table of hand-picked forms, then against a slow reader inside the test that judges the
 * same generated texts. The tests share no state.
 */
#include "platform/db/value_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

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

TEST(ValueText, TextsAreEscapedWhereverTheCharactersFall) {
  struct Case {
    std::string_view text;
    std::string_view json;
  };
  for (auto [text, json] : {Case{"", R"("")"}, Case{"plain id", R"("plain id")"}, Case{"\"lead", R"("\"lead")"},
                            Case{"a\\\\b", R"("a\\\\b")"}, Case{"\t\r\b\f", R"("\t\r\b\f")"},
                            Case{std::string_view("x\x01y\x1f", 4), R"("x\u0001y\u001f")"},
                            Case{"end\"", R"("end\"")"}, Case{"caf\xc3\xa9", "\"caf\xc3\xa9\""}}) {
    SCOPED_TRACE(json);
    EXPECT_EQ(to_json(DbValue(std::string(text))), json);
  }
}

TEST(ValueText, ByteListParsingIsStrict) {
  struct Case {
    std::string_view text;
    bool is_list;
  };
  for (auto [text, is_list] : {Case{"[104,105]", true}, {"[]", true}, {"[0,255]", true}, {"[256]", false},
                               {"[1, 2]", false}, {"[-1]", false}, {"[01]", false}, {"[1,]", false},
                               {"null", false}, {"[a]", false}, {"[1,2", false}, {"", false},
                               {"[0]", true},    {"[1000]", false}, {"[0255]", false}, {"[,1]", false},
                               {"[,]", false},   {"[1,,2]", false}, {"[25,5]", true},  {"]", false}}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_byte_list(text).has_value(), is_list);
  }
  EXPECT_EQ(*parse_byte_list("[104,105]"), (DbArray{DbValue(104u), DbValue(105u)}));
  // The old bytes must be gone afterwards: appending would give five bytes, and overwriting in
  // place would leave a trailing 9.
  Bytes reused{9, 9, 9};
  EXPECT_TRUE(parse_byte_list_into("[7,200]", reused));
  EXPECT_EQ(reused, (Bytes{7, 200}));
}

// The parser reads each number branch-free from up to four characters and must stop at the end of the
// list's body, so lists of every short length and texts changed in one place are checked against the
// plain reading of the form.
TEST(ValueText, ByteListParsingAgreesWithThePlainReadingOnGeneratedTexts) {
  const auto plain_reading = [](std::string_view text) -> std::optional<Bytes> {
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
    Bytes out;
    std::string_view body = text.substr(1, text.size() - 2);
    if (body.empty()) return out;
    std::size_t start = 0;
    while (true) {
      // Without a further comma, find gives npos, which min turns into the body's end. For the
      // body "1," the second turn starts at 2, finds an empty number and refuses the text.
      const std::size_t comma = std::min(body.find(',', start), body.size());
      const std::string_view number = body.substr(start, comma - start);
      if (number.empty() || number.size() > 3 || (number.size() > 1 && number[0] == '0')) return std::nullopt;
      unsigned v = 0;
      for (char c : number) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
      }
      if (v > 255) return std::nullopt;
      out.push_back(static_cast<std::uint8_t>(v));
      if (comma == body.size()) return out;
      start = comma + 1;
    }
  };
  std::mt19937 rng(7);
  const std::string noise = "0123456789,[] -a";
  for (int round = 0; round < 20'000; ++round) {
    std::string text = "[";
    const int count = static_cast<int>(rng() % 12);
    for (int i = 0; i < count; ++i) text += (i ? "," : "") + std::to_string(rng() % 256);
    text += "]";
    // Odd rounds overwrite one character, perhaps a bracket. [12,3] may become [12,7], still a
    // list, or [1,,3], which is not, so the expected answer is computed rather than assumed.
    if (round % 2) text[rng() % text.size()] = noise[rng() % noise.size()];
    SCOPED_TRACE(text);
    Bytes parsed;
    const bool ok = parse_byte_list_into(text, parsed);
    const auto expected = plain_reading(text);
    ASSERT_EQ(ok, expected.has_value());
    if (ok) ASSERT_EQ(parsed, *expected);
  }
}

TEST(ValueText, MapParsingKeepsOrderAndRefusesNonObjects) {
  // The keys are out of alphabetical order on purpose: a map that sorted them would fail the
  // comparison.
  auto map = parse_json_map(R"({"b":1,"a":"x"})");
  ASSERT_TRUE(map);
  EXPECT_EQ(to_json(*map), R"({"b":1,"a":"x"})");
  for (std::string_view text : {"null", "[1,2]", "{", "{\"a\":}", "\"x\""}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_json_map(text));
  }
}

TEST(ValueText, LogJsonHidesByteValuesAndRedactedArguments) {
  // An array of small numbers is hidden like real bytes. Lengths stay visible: "secret-hex" has
  // ten characters, hence 10 bytes.
  DbArray args{DbValue("id1"), DbValue(DbArray{DbValue(1u), DbValue(2u), DbValue(3u)}), redacted("secret-hex"),
               DbValue(DbBytes{9, 9}), DbValue(std::uint64_t{7})};
  EXPECT_EQ(args_log_json(args),
            R"(["id1","<redacted 3 bytes>","<redacted 10 bytes>","<redacted 2 bytes>",7])");
}

}  // namespace
}  // namespace orvel_depot_lib::db
