// Reading rows from JSON: what each field accepts, the syntax rules, the error texts and positions,
// unbounded nesting in skipped values, and generated hostile input.
#include <gtest/gtest.h>

#include <random>

#include "app/serial/rows.h"

namespace orvel_depot_lib::serial {
namespace {

// The error text without its " at line L column C" position.
std::string text_of(const std::string& error) { return error.substr(0, error.rfind(" at line ")); }

// Adds no separator, so a caller puts the comma in the piece: repeat("null,", 17) + "null" is a
// list of 18 elements. Zero times gives an empty string.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Reads the text and returns the error without its position. Accepted input returns "accepted: "
// and the row's debug text, so an unexpected success fails the comparison and shows what was read;
// some tests expect that form on purpose. text_of searches from the end, so " at line " inside a
// quoted value would not cut the message short.
template <class T = FileInfo>
std::string error_of(std::string_view json) {
  auto row = deserialize_row_json<T>(json);
  if (row) return "accepted: " + debug_text(*row);
  return text_of(row.error());
}

TEST(JsonRows, ObjectFormAcceptsAnyOrderMissingAndUnknownKeys) {
  struct Case {
    std::string json;
    FileInfo expected;
  };
  const Case cases[] = {
      {"{}", {}},
      {R"({"id":"a","more":{"x":[1,{"y":null}],"z":"w"}})", {.id = "a"}},
      {R"({"ID":"a","Id":1})", {}},
      {R"( { "mtime" : 5 , "id" : "a" } )", {.id = "a", .mtime = 5}},
      {R"({"status":255,"file_type":-32768,"size":-9223372036854775808,"atime":18446744073709551615})",
       {.file_type = -32768, .status = 255, .atime = UINT64_MAX, .size = INT64_MIN}},
      {R"({"name":[104,105]})", {.name = Bytes{104, 105}}},
      {R"({"name":[]})", {.name = Bytes{}}},
      {R"({"name":null,"id":null})", {}},
      {R"({"id":"\u00e9\ud83d\ude00\n\/\"\\"})", {.id = "\xc3\xa9\xf0\x9f\x98\x80\n/\"\\"}},
      {"[" + repeat("null,", 17) + "null]", {}},
      {"\t\r\n{}\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto row = deserialize_row_json<FileInfo>(c.json);
    // Stops the test at the first refused case, since the next line reads the row and there would
    // be none.
    ASSERT_TRUE(row) << row.error();
    EXPECT_EQ(*row, c.expected) << debug_text(*row);
  }
}

TEST(JsonRows, RefusesValuesOfTheWrongKindOrRange) {
  struct Case {
    std::string json;
    std::string error;
  };
  // An integer outside the field's range is an invalid value; any other kind is an invalid type.
  // An integer too large for 64 bits is already a floating point number when it reaches the field,
  // so 18446744073709551616, one above the u64 maximum, reports a type error. -0 is floating point
  // as well, and 1.0 and 1e3 are refused although they are whole. A repeated key is a duplicate
  // even when both values are null.
  const Case cases[] = {
      {R"({"status":256})", "invalid value: integer `256`, expected u8"},
      {R"({"status":-1})", "invalid value: integer `-1`, expected u8"},
      {R"({"file_type":32768})", "invalid value: integer `32768`, expected i16"},
      {R"({"mtime":1.0})", "invalid type: floating point `1.0`, expected u64"},
      {R"({"mtime":1e3})", "invalid type: floating point `1000.0`, expected u64"},
      {R"({"mtime":"123"})", "invalid type: string \"123\", expected u64"},
      {R"({"mtime":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"mtime":18446744073709551616})", "invalid type: floating point `18446744073709551616.0`, expected u64"},
      {R"({"size":-0})", "invalid type: floating point `-0.0`, expected i64"},
      {R"({"size":-9223372036854775809})", "invalid type: floating point `-9223372036854775808.0`, expected i64"},
      {R"({"size":true})", "invalid type: boolean `true`, expected i64"},
      {R"({"name":"hi"})", "invalid type: string \"hi\", expected a sequence"},
      {R"({"name":[256]})", "invalid value: integer `256`, expected u8"},
      {R"({"name":[1.5]})", "invalid type: floating point `1.5`, expected u8"},
      {R"({"name":[null]})", "invalid type: null, expected u8"},
      {R"({"id":5})", "invalid type: integer `5`, expected a string"},
      {R"({"id":["a"]})", "invalid type: sequence, expected a string"},
      {R"({"id":{}})", "invalid type: map, expected a string"},
      {R"({"id":"a","id":null})", "duplicate field `id`"},
      {R"({"src":null,"src":null})", "duplicate field `src`"},
      {"null", "invalid type: null, expected struct FileInfo"},
      {R"("row")", "invalid type: string \"row\", expected struct FileInfo"},
      {"7", "invalid type: integer `7`, expected struct FileInfo"},
      {"[" + repeat("null,", 16) + "null]", "invalid length 17, expected struct FileInfo with 18 elements"},
      {"[]", "invalid length 0, expected struct FileInfo with 18 elements"},
      {"[" + repeat("null,", 18) + "null]", "trailing characters"},
      {"[" + repeat("null,", 18) + "]", "trailing comma"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // For lists, too few elements give a length error. With a nineteenth element the 18 fields are
    // already filled, so the reader looks for the end and reports trailing characters instead.
    EXPECT_EQ(error_of(c.json), c.error);
  }
}

// Values under the unknown key `x` are skipped but still checked, which is why a bad literal,
// number or UTF-8 sequence there is refused just as in a known field.
TEST(JsonRows, SyntaxErrorsHaveFixedTexts) {
  struct Case {
    std::string json;
    std::string error;
  };
  // The EOF text depends on what was being read: `{"id"` ends in an object, `{"id":` before a
  // value and `{"id":"a` inside a string. A form feed is not JSON whitespace. A surrogate escape
  // without its partner is refused, and so are the raw bytes c0 af (an overlong form), ed a0 80
  // (an encoded surrogate) and e6 96 (a sequence cut short).
  const Case cases[] = {
      {"", "EOF while parsing a value"},
      {"   ", "EOF while parsing a value"},
      {"{", "EOF while parsing an object"},
      {R"({"id")", "EOF while parsing an object"},
      {R"({"id":)", "EOF while parsing a value"},
      {R"({"id":"a")", "EOF while parsing an object"},
      {R"({"id":"a)", "EOF while parsing a string"},
      {R"({"name":[1,)", "EOF while parsing a value"},
      {R"({"name":[1)", "EOF while parsing a list"},
      {R"({"id" "a"})", "expected `:`"},
      {R"({"name":[1 2]})", "expected `,` or `]`"},
      {R"({"id":"a" "pid":"b"})", "expected `,` or `}`"},
      {R"({"id":"a",})", "trailing comma"},
      {R"({"name":[1,]})", "trailing comma"},
      {R"({id:"a"})", "key must be a string"},
      {R"({,})", "key must be a string"},
      {R"({"x":tru})", "expected value"},
      {R"({"x":01})", "invalid number"},
      {R"({"x":1.})", "invalid number"},
      {R"({"x":-})", "invalid number"},
      {R"({"x":+1})", "expected value"},
      {"{}x", "trailing characters"},
      {"{} {}", "trailing characters"},
      {"\f{}", "expected value"},
      {R"({"id":"\x"})", "invalid escape"},
      {R"({"id":"\u12G4"})", "invalid escape"},
      {R"({"id":"\ud800"})", "invalid unicode code point"},
      {R"({"id":"\udc00"})", "invalid unicode code point"},
      {R"({"id":"\ud800\u0041"})", "invalid unicode code point"},
      {"{\"id\":\"\xff\"}", "invalid unicode code point"},
      {"{\"id\":\"\xc0\xaf\"}", "invalid unicode code point"},
      {"{\"id\":\"\xed\xa0\x80\"}", "invalid unicode code point"},
      {"{\"x\":\"\xe6\x96\"}", "invalid unicode code point"},
      {"{\"id\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(error_of(c.json), c.error);
  }
}

TEST(JsonRows, ErrorsSayWhereReadingStopped) {
  EXPECT_EQ(deserialize_row_json<FileInfo>("{\n  \"status\": 300\n}").error(),
            "invalid value: integer `300`, expected u8 at line 2 column 16");
  EXPECT_EQ(deserialize_row_json<FileInfo>("{\"id\":1}").error(), "invalid type: integer `1`, expected a string at line 1 column 8");
  // When the text runs out there is no next character, so the column is that of the last one, here
  // 1.
  EXPECT_EQ(deserialize_row_json<FileInfo>("{").error(), "EOF while parsing an object at line 1 column 1");
}

// Puts the brackets under an unknown key after `id`: nested(2) gives {"id":"a","deep":[[]]}. The
// brackets balance, so depth is the only thing that can be wrong with the text.
std::string nested(std::size_t depth) {
  return R"({"id":"a","deep":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

TEST(JsonRows, SkipsUnknownValuesOfAnyRealisticDepthWithoutRecursing) {
  // The known field before the deep value must survive the skipping of it.
  auto deep = deserialize_row_json<FileInfo>(nested(9'000));
  ASSERT_TRUE(deep) << deep.error();
  EXPECT_EQ(deep->id, "a");
  // Far deeper than any reply: refused with an error, never a stack overflow.
  EXPECT_EQ(error_of(nested(200'000)), "recursion limit exceeded");
  // The skipper has to remember which bracket opened each level, not just count them. Here `}`
  // arrives where the innermost list wants a value; in the next two cases a list meets `}` and an
  // object meets `]`.
  EXPECT_EQ(error_of(R"({"deep":[[{"a":[}]]]})"), "expected value");
  EXPECT_EQ(error_of(R"({"deep":[[{"a":[]}]})"), "expected `,` or `]`");
  EXPECT_EQ(error_of(R"({"deep":[{"a":[]]})"), "expected `,` or `}`");
  // After a skipped value, reading goes on at the right place: `id` comes later and is still
  // found.
  EXPECT_EQ(error_of(R"({"deep":{"a":1,"b":[true,false,null,-1.5e-3,"\u0041"]},"id":"x","deep2":{}})"),
            "accepted: " + debug_text(FileInfo{.id = "x"}));
}

TEST(JsonRows, ErrorTextsShowOnlyTheStartOfALongString) {
  // The two bytes of \xc3\xa9 are bytes 200 and 201 of the string. The message keeps the 199
  // letters before them and drops the character whole, so the error text stays valid UTF-8, and
  // the 100,000 letters that follow are not copied into it.
  const std::string error = error_of(R"({"mtime":")" + std::string(199, 'x') + "\xc3\xa9" + std::string(100'000, 'y') + "\"}");
  EXPECT_EQ(error, "invalid type: string \"" + std::string(199, 'x') + "...\", expected u64");
}

TEST(JsonRows, RefusesTextAboveTheSizeLimit) {
  // The limit is inclusive: the two bytes of `{}` are refused at 1 and accepted at 2. The check
  // belongs to start(), before any value is asked for.
  JsonReader reader("{}", JsonLimits{.max_bytes = 1});
  EXPECT_FALSE(reader.start());
  EXPECT_TRUE(JsonReader("{}", JsonLimits{.max_bytes = 2}).start());
}

TEST(JsonRows, SettingsAndStoreRowsFromReplies) {
  // Here `id` is an i64, while in the file rows it is a string; the same key name follows the type
  // of the row being read.
  auto settings = deserialize_row_json<Settings>(R"({"id":17,"nonce":"abc"})");
  ASSERT_TRUE(settings);
  EXPECT_EQ(*settings, (Settings{.id = 17, .nonce = "abc"}));
  EXPECT_EQ(error_of<Settings>(R"({"id":1.5})"), "invalid type: floating point `1.5`, expected i64");
  EXPECT_EQ(error_of<Settings>(R"({"id":"1"})"), "invalid type: string \"1\", expected i64");
  EXPECT_EQ(error_of<StoreInfo>(R"({"type_id":3.0})"), "invalid type: floating point `3.0`, expected i32");
  EXPECT_EQ(error_of<StoreInfo>(R"({"type_id":"3"})"), "invalid type: string \"3\", expected i32");
  // One above the i32 maximum of 2147483647. It still fits 64 bits, so this is a range error and
  // not a floating point one.
  EXPECT_EQ(error_of<StoreInfo>(R"({"type_id":2147483648})"), "invalid value: integer `2147483648`, expected i32");
  EXPECT_EQ(error_of<StoreInfo>("[null]"), "invalid length 1, expected struct StoreInfo with 12 elements");
  // error_of is used here to check success: the "accepted: " text must match the debug text of the
  // expected row.
  EXPECT_EQ(error_of<FileTag>(R"({"id":"t","tag_name":[77]})"),
            "accepted: " + debug_text(FileTag{.id = "t", .tag_name = Bytes{77}}));
  EXPECT_EQ(error_of<FileMeta>(R"({"chunk_len":4194304.5})"), "invalid type: floating point `4194304.5`, expected u64");
}

// Generated rows, then mutations of their text (bytes flipped, dropped, repeated, cut): the reader
// never crashes, and whatever it accepts reads back the same after writing it again.
TEST(JsonRows, GeneratedAndMutatedInputNeverCrashes) {
  // A fixed seed makes each run generate the same inputs, so a failure can be repeated.
  std::mt19937_64 rng(20240611);
  const std::string pieces[] = {"{", "}", "[", "]", ",", ":", "\"", "\\", "null", "true", "-0", "1e9", "255", "256",
                                "\"id\"", "\"name\"", "\"status\"", "\xff", "\xc3", "\\u", "\\ud800", " ", "\n"};
  // The texts start out valid: some fields set, none set, all set, and one with a nested unknown
  // value.
  const std::string seeds[] = {
      serialize_row_json(FileInfo{.id = "a", .file_type = -1, .status = 3, .size = 9, .name = Bytes{104, 105}}),
      serialize_row_json(FileInfo{}), serialize_row_json(template_row<FileInfo>()),
      R"({"id":"x","deep":[[{"a":[1,2,{"b":"\u00e9"}]}]],"mtime":5})"};
  std::size_t accepted = 0;
  for (int i = 0; i < 4000; ++i) {
    std::string text = seeds[rng() % std::size(seeds)];
    // One to four changes are applied. The loop ends early once the text is empty, because the
    // position is taken modulo its size and that would divide by zero.
    for (int m = 1 + static_cast<int>(rng() % 4); m > 0 && !text.empty(); --m) {
      const std::size_t at = rng() % text.size();
      // Overwrites one byte, drops one to three, inserts a piece, cuts the text off at the
      // position, or repeats up to 15 bytes in place.
      switch (rng() % 5) {
        case 0: text[at] = static_cast<char>(rng()); break;
        case 1: text.erase(at, 1 + rng() % 3); break;
        case 2: text.insert(at, pieces[rng() % std::size(pieces)]); break;
        case 3: text.resize(at); break;
        default: text.insert(at, text.substr(at, rng() % 16)); break;
      }
    }
    auto row = deserialize_row_json<FileInfo>(text);
    if (!row) {
      // Even for damaged input, a refusal has to carry its position.
      EXPECT_NE(row.error().find(" at line "), std::string::npos) << row.error();
      continue;
    }
    ++accepted;
    // The row is compared, not the text: accepted input may hold spaces, unknown keys or another
    // key order, none of which the writer reproduces.
    auto again = deserialize_row_json<FileInfo>(serialize_row_json(*row));
    ASSERT_TRUE(again) << text;
    EXPECT_EQ(*again, *row) << text;
  }
  // If every mutated text were refused, the round trip above would never run and the test would
  // pass without checking it.
  EXPECT_GT(accepted, 0u);
}

}  // namespace
}  // namespace orvel_depot_lib::serial
