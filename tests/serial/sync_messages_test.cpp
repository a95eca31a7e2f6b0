// Sync request bodies and the reading of a reply's data.
#include <gtest/gtest.h>

#include "app/serial/sync_messages.h"

namespace orvel_depot_lib::serial {
namespace {

// Drops the position from a parse error so that the tables can compare the message alone. The last
// " at line " is the one cut, and a text without it comes back whole, because substr accepts npos
// as the length.
std::string text_of(const std::string& error) { return error.substr(0, error.rfind(" at line ")); }

// Reads one value and then asks the reader to finish, so input left over after a valid value is
// also an error. A failure in the value itself is returned first.
Expected<SyncResultData, std::string> read_data(std::string_view json) {
  JsonReader reader(json);
  auto data = deserialize_sync_result_data(reader);
  if (!data) return data;
  if (auto end = reader.finish(); !end) return std::move(end).error();
  return data;
}

// The `data` member of a request body, which has the shape of a reply's data.
std::string data_member(const std::string& body) {
  // The 7 skips the characters of "data": and the final -1 drops the brace that closes the body,
  // so a body ending in "data":{"FileTags":[]}} yields {"FileTags":[]}. This works only while data
  // is the last member and the text "data": does not occur earlier.
  const std::size_t start = body.find("\"data\":") + 7;
  return body.substr(start, body.size() - start - 1);
}

TEST(SyncMessages, RequestBodiesAreCompactWithAFractionalVersion) {
  // A whole version keeps its fraction, 1.0 and not 1, and an empty table is still written under
  // its name.
  EXPECT_EQ(serialize_sync_request({.cmd = SyncCmd::Sync, .data = std::vector<FileTag>{}}),
            R"({"version":1.0,"cmd":"Sync","data":{"FileTags":[]}})");
  const std::string pull = serialize_sync_request({.cmd = SyncCmd::Query, .data = std::vector<FileInfo>{{.mtime = 0}}});
  EXPECT_EQ(pull, R"({"version":1.0,"cmd":"Query","data":{"FileInfos":[)" + serialize_row_json(FileInfo{.mtime = 0}) +
                      "]}}");
  // With cmd left out the request is a Query. The value 1.5 is exact in a float, so no rounding
  // digits can show up in the text.
  EXPECT_EQ(serialize_sync_request({.version = 1.5F, .data = std::vector<Settings>{}}),
            R"({"version":1.5,"cmd":"Query","data":{"Settings":[]}})");
}

TEST(SyncMessages, EveryTableTravelsAndReadsBack) {
  // The rows mix unset fields, empty strings, empty byte values and negative numbers, since a
  // round trip could easily merge one of these with another.
  const SyncData tables[] = {
      std::vector<FileInfo>{{.id = "a", .name = Bytes{1}}, {}},
      std::vector<FileMeta>{{.file_path = Bytes{}}},
      std::vector<FileStar>{{.id = "s", .src = ""}},
      std::vector<Playlist>{{.mtime = 3}},
      std::vector<FileTag>{{.tag_name = Bytes{77}, .tag_display_value = Bytes{}}},
      std::vector<Settings>{{.id = -1, .nonce = "n"}},
      std::vector<StoreInfo>{{.type_id = -2, .endpoint = "https://e"}},
  };
  for (const SyncData& data : tables) {
    const std::string body = serialize_sync_request({.cmd = SyncCmd::Sync, .data = data});
    SCOPED_TRACE(body);
    auto read = read_data(data_member(body));
    ASSERT_TRUE(read) << read.error();
    // The reply variant has Message at index 0, ahead of the tables, so each table sits one place
    // later than in the request: FileInfos moves from 0 to 1 and StoreInfos from 6 to 7.
    ASSERT_EQ(read->index(), data.index() + 1);
    std::visit(
        [&](const auto& rows) {
          using Rows = std::decay_t<decltype(rows)>;
          // The visitor is compiled for the Message string too, and std::get of a string from the
          // request's data would not compile because that variant holds only tables. The index
          // check above already rules this branch out at run time.
          if constexpr (!std::is_same_v<Rows, std::string>) {
            EXPECT_EQ(rows, std::get<Rows>(data));
          }
        },
        *read);
  }
}

TEST(SyncMessages, ReplyDataIsOneNamedVariant) {
  // Whitespace is accepted around the object and on both sides of the colon.
  auto message = read_data(R"( {"Message" : "done"} )");
  ASSERT_TRUE(message) << message.error();
  EXPECT_EQ(std::get<0>(*message), "done");
  auto empty = read_data(R"({"FileInfos":[]})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(std::get<1>(*empty).empty());
  // A row may be an object or an array of its seven values in field order. Keys missing from the
  // object read as unset, just like the nulls in the array.
  auto tags = read_data(R"({"FileTags":[{"id":"a"},["b",null,null,null,null,null,null]]})");
  ASSERT_TRUE(tags) << tags.error();
  EXPECT_EQ(std::get<5>(*tags), (std::vector<FileTag>{{.id = "a"}, {.id = "b"}}));

  const std::string names = "expected one of `Message`, `FileInfos`, `FileMetas`, `FileStars`, `Playlists`, "
                            "`FileTags`, `Settings`, `StoreInfos`";
  struct Case {
    std::string json;
    std::string error;
  };
  // Variant names match by exact case and the object must hold exactly one of them, so both {} and
  // a second member fail. A bare string is checked for a known name first: "Other" is an unknown
  // variant, while "FileInfos" is known but lacks its rows. Input that ends early reports the
  // innermost open container, a list or an object.
  const Case cases[] = {
      {R"("FileInfos")", "invalid type: unit variant, expected newtype variant"},
      {R"("Other")", "unknown variant `Other`, " + names},
      {R"({"fileinfos":[]})", "unknown variant `fileinfos`, " + names},
      {R"({"Message":null})", "invalid type: null, expected a string"},
      {R"({"Message":5})", "invalid type: integer `5`, expected a string"},
      {R"({"FileInfos":null})", "invalid type: null, expected a sequence"},
      {R"({"FileInfos":{}})", "invalid type: map, expected a sequence"},
      {"{}", "expected value"},
      {R"({"FileInfos":[],"FileMetas":[]})", "expected value"},
      {R"({"FileInfos" []})", "expected `:`"},
      {R"({1:[]})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"FileInfos":[])", "EOF while parsing an object"},
      {R"({"FileTags":[{"id":"a"},]})", "trailing comma"},
      {R"({"FileTags":[{"id":"a"} {"id":"b"}]})", "expected `,` or `]`"},
      {R"({"FileTags":[{"id":"a"})", "EOF while parsing a list"},
      {R"({"Settings":[{"id":1.5}]})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"StoreInfos":[null]})", "invalid type: null, expected struct StoreInfo"},
      {"", "EOF while parsing a value"},
      {"5", "expected value"},
      {"true", "expected value"},
      {"[]", "expected value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto data = read_data(c.json);
    ASSERT_FALSE(data);
    EXPECT_EQ(text_of(data.error()), c.error);
  }
}

TEST(SyncMessages, DebugTextsNameVariantsAndRows) {
  const SyncRequest request{.cmd = SyncCmd::Sync, .data = std::vector<FileStar>{{.id = "s"}}};
  // The debug form also writes the version as 1.0. The row's own text is built by debug_text, so
  // this check covers only the wrapping around it.
  EXPECT_EQ(debug_text(request), "SyncRequest { version: 1.0, cmd: Sync, data: FileStars([" +
                                     debug_text(FileStar{.id = "s"}) + "]) }");
  EXPECT_EQ(debug_text(SyncResultData{std::string("hi")}), "Message(\"hi\")");
  EXPECT_EQ(debug_text(SyncResultData{std::vector<Settings>{}}), "Settings([])");
  EXPECT_EQ(debug_text(SyncCmd::Query), "Query");
}

}  // namespace
}  // namespace orvel_depot_lib::serial
