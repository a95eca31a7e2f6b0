// The result envelope: builders, the exact reply text, and the strict reader of sync replies.
#include <gtest/gtest.h>

#include <map>

#include "app/gfile/records.h"
#include "app/response.h"

namespace orvel_depot_lib {
namespace {

TEST(ResponseResult, FailureTextIsExact) {
  // An AppError is turned into its message key, while a plain text is taken over as it is. The
  // data field is written as null rather than left out.
  EXPECT_EQ(ResponseResult::fail(AppError(AppErrorKind::FileNotExists)).to_json(),
            R"({"code":"FAIL","msg":"error.gfile.file.not.exists","data":null})");
  EXPECT_EQ(ResponseResult::fail("settings.error.password.incorrect").to_json(),
            R"({"code":"FAIL","msg":"settings.error.password.incorrect","data":null})");
  // from_result takes both kinds of failed result: one holding an AppError, whose key becomes the
  // message, and one whose error is already a text.
  const Result<std::vector<gfile::FileItemResult>> failed = AppError(AppErrorKind::Db);
  EXPECT_EQ(ResponseResult::from_result(failed).to_json(), R"({"code":"FAIL","msg":"error.db","data":null})");
  const Expected<std::vector<gfile::FileErrorResult>, std::string> text_error = std::string("upload refused");
  EXPECT_EQ(ResponseResult::from_result(text_error).msg, "upload refused");
}

TEST(ResponseResult, SuccessCarriesEachDataForm) {
  struct Case {
    ResponseResult result;
    std::string data;
  };
  // An optional without a value gives null, the same as no data, but an empty list stays []. Bytes
  // are written as an array of numbers, so the single byte 97 becomes [97], and unset row fields
  // appear as null. In the last case false is the value of a successful result and must not be
  // taken for a failure.
  const Case cases[] = {
      {ResponseResult::success(std::optional<std::string>{}), "null"},
      {ResponseResult::success(std::optional<std::string>{"ok"}), R"("ok")"},
      {ResponseResult::success(true), "true"},
      {ResponseResult::success(std::int64_t{-3}), "-3"},
      {ResponseResult::success(IdResult{.id = "01HZ"}), R"({"id":"01HZ"})"},
      {ResponseResult::success(std::map<std::string, std::string>{{"a", "x"}}), R"({"a":"x"})"},
      {ResponseResult::success(std::vector<serial::StoreInfoResponse>{}), "[]"},
      {ResponseResult::success(PagedResult<serial::SearchHistory>{
           .records = {{.search_for = Bytes{97}}}, .total = 1, .page_no = 1, .page_size = 10, .do_count = true}),
       R"({"records":[{"id":null,"search_for":[97],"ctime":null}],"total":1,"page_no":1,"page_size":10,"do_count":true})"},
      {ResponseResult::from_result(Result<bool>(false)), "false"},
  };
  for (const auto& c : cases) {
    // The envelope around the data is the same for each form, so a case states only the data part.
    EXPECT_EQ(c.result.to_json(), R"({"code":"SUCCESS","msg":null,"data":)" + c.data + "}");
  }
}

TEST(ResponseResult, ValidationReportGivesOneLinePerField) {
  model::ValidationReport report;
  report.add("pid", "length", "all.files.error.pid.length");
  report.add("pid", "regex", "all.files.error.pid.invalid");
  report.add("__all__", "name", "error.gfile.name.invalid");
  // Codes of one field are joined by a comma and fields by a newline, all inside the single msg
  // string.
  EXPECT_EQ(ResponseResult::invalid(report).msg,
            "pid: all.files.error.pid.length, all.files.error.pid.invalid\n__all__: error.gfile.name.invalid");
  EXPECT_EQ(ResponseResult::invalid(report).code, "FAIL");
}

TEST(ResponseResult, TextsAreEscapedAndNeverBreakTheReply) {
  // The expected text is a raw string, so \n in it is a backslash and an n: the reply must not
  // contain a real line break.
  EXPECT_EQ(ResponseResult::fail("a\"b\nc\\").to_json(), R"({"code":"FAIL","msg":"a\"b\nc\\","data":null})");
  EXPECT_EQ(ResponseResult::success(std::string("\xe6\x96\x87\xe4\xbb\xb6.mp4")).to_json(),
            "{\"code\":\"SUCCESS\",\"msg\":null,\"data\":\"\xe6\x96\x87\xe4\xbb\xb6.mp4\"}");
  // A byte that is not valid UTF-8 is replaced by U+FFFD, the bytes EF BF BD, which keeps the
  // reply valid JSON text.
  EXPECT_EQ(ResponseResult::fail("bad\xff").to_json(), "{\"code\":\"FAIL\",\"msg\":\"bad\xef\xbf\xbd\",\"data\":null}");
  // The name ends in a cut UTF-8 sequence. The expected value comes from the row serializer
  // itself, so this checks that the envelope embeds a row exactly as that serializer writes it.
  const gfile::TaskProgressResult item{.name = std::string("x\xc3"), .size = -5};
  EXPECT_EQ(ResponseResult::success(item).to_json(),
            R"({"code":"SUCCESS","msg":null,"data":)" + serial::serialize_row_json(item) + "}");
}

TEST(SyncReply, ReadsTheEnvelopeStrictly) {
  // Only code is given here; msg and data may be absent and then read as empty.
  auto plain = read_sync_reply(as_bytes(R"({"code":"SUCCESS"})"));
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->code, "SUCCESS");
  EXPECT_FALSE(plain->msg);
  EXPECT_FALSE(plain->data);

  // Unknown fields and white space around the object are accepted, and an explicit null counts as
  // no data.
  auto extra = read_sync_reply(as_bytes(" {\"code\":\"SUCCESS\",\"extra\":{\"x\":[1]},\"data\":null}\n"));
  ASSERT_TRUE(extra) << extra.error();
  EXPECT_FALSE(extra->data);

  // Fields may come in any order, and code is passed on without a check against known values.
  auto rows = read_sync_reply(as_bytes(R"({"data":{"FileTags":[{"id":"t"}]},"msg":"m","code":"whatever"})"));
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(rows->code, "whatever");
  // The key inside data selects the variant alternative: FileTags is index 5, Message is index 0.
  // Reordering the alternatives would break these index lookups.
  EXPECT_EQ(std::get<5>(*rows->data), (std::vector<serial::FileTag>{{.id = "t"}}));

  // The envelope may also be an array, read by position as code, msg, data.
  auto positional = read_sync_reply(as_bytes(R"(["FAIL","no",{"Message":"x"}])"));
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(std::get<0>(*positional->data), "x");

  struct Case {
    std::string body;
    std::string error;
  };
  // Strict means that duplicates, wrong types and leftovers are errors. An array of two elements
  // is too short, while one of four fails only at the fourth, as trailing characters. A status of
  // 256 is one more than a u8 can hold.
  const Case cases[] = {
      {R"({"code":"A","code":"B"})", "duplicate field `code`"},
      {R"({"code":"A"} {})", "trailing characters"},
      {R"(["A","B"])", "invalid length 2, expected struct ResponseResult with 3 elements"},
      {R"(["A","B",null,null])", "trailing characters"},
      {R"({"code":1})", "invalid type: integer `1`, expected a string"},
      {R"({"data":"FileInfos"})", "invalid type: unit variant, expected newtype variant"},
      {R"({"data":{"FileInfos":[{"status":256}]}})", "invalid value: integer `256`, expected u8"},
      {R"("SUCCESS")", "invalid type: string \"SUCCESS\", expected struct ResponseResult"},
      {"", "EOF while parsing a value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto reply = read_sync_reply(as_bytes(c.body));
    ASSERT_FALSE(reply);
    // The position suffix is cut off so that cases need not state it. Without such a suffix rfind
    // gives npos and the whole text is compared.
    EXPECT_EQ(reply.error().substr(0, reply.error().rfind(" at line ")), c.error);
  }
}

}  // namespace
}  // namespace orvel_depot_lib
