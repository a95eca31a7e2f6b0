// The JSON text writer: the escaping rule, and agreement with nlohmann's compact dump (which the
// result envelope uses), invalid UTF-8 included.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

#include "app/serial/file_rows.h"
#include "app/serial/json_writer.h"

namespace orvel_depot_lib::serial {
namespace {

// Checks JSON text at two levels. Single strings and byte lists are appended to an output string
// and compared with fixed results, then with nlohmann's dump over random bytes. Whole rows are
// compared with their full text, where fields keep their declared order and absent ones appear as
// null.
std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

TEST(JsonWriter, EscapesOnlyWhatJsonNeeds) {
  struct Case {
    std::string text;
    std::string json;
  };
  // The lengths given to std::string keep the NUL byte, which would otherwise end the text. A cut
  // three-byte sequence gives one replacement character (ef bf bd), but c0 af gives two.
  const Case cases[] = {
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"line\nbreak", R"("line\nbreak")"},
      {std::string("\x01\x1f\b\t\f\r", 6), R"("\u0001\u001f\b\t\f\r")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"/\x7f\xc3\xa9\xe4\xb8\xad", "\"/\x7f\xc3\xa9\xe4\xb8\xad\""},
      {"bad\xff", "\"bad\xef\xbf\xbd\""},
      {"cut\xe4\xb8", "\"cut\xef\xbf\xbd\""},
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(json_string(c.text), c.json);
  std::string out;
  append_json_bytes(out, Bytes{0, 255});
  EXPECT_EQ(out, "[0,255]");
}

TEST(JsonWriter, AgreesWithTheEnvelopeDumpOnAnyBytes) {
  std::mt19937_64 rng(7);
  static constexpr char BYTES[] = "\x00\x01\x1f \"\\/aZ\x7f\x80\xbf\xc2\xc3\xa9\xdf\xe0\xa0\xed\x9f\xef\xf0\x90\xf4\x8f\xf5\xff";
  // Subtracting 1 drops the literal's terminator; taking the size also keeps the leading NUL.
  const std::string alphabet(BYTES, sizeof BYTES - 1);
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    for (std::size_t n = rng() % 12; n > 0; --n) text += alphabet[rng() % alphabet.size()];
    // With its default handler dump throws on invalid UTF-8, so replace is needed here. The false
    // argument leaves non-ASCII characters unescaped.
    const std::string dumped = nlohmann::ordered_json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    ASSERT_EQ(json_string(text), dumped) << ::testing::PrintToString(text);
  }
}

TEST(JsonWriter, RowJsonIsCompactWithNullForAbsent) {
  EXPECT_EQ(serialize_row_json(FileInfo{.id = "a", .file_type = -1, .name = Bytes{104, 105}}),
            R"({"id":"a","pid":null,"file_type":-1,"flags":null,"mode":null,"status":null,"atime":null,)"
            R"("mtime":null,"ctime":null,"size":null,"store_id":null,"name":[104,105],"media_type":null,)"
            R"("oatime":null,"omtime":null,"octime":null,"object_key":null,"src":null})");
  // The largest u64 keeps all its digits, and byte 255, which cannot occur in UTF-8, survives
  // because paths are written as numbers.
  EXPECT_EQ(serialize_row_json(FileMeta{.chunk_len = UINT64_MAX, .file_path = Bytes{47, 97, 255}}),
            R"({"id":null,"file_id":null,"chunk_len":18446744073709551615,"buffer_len":null,"nonce":null,)"
            R"("file_path":[47,97,255],"thumb_file_key":null,"mtime":null,"src":null})");
}

}  // namespace
}  // namespace orvel_depot_lib::serial
