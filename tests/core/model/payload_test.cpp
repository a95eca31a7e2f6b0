/*
 * Checks the validation rules of the request payloads and the texts of their reports and debug
 * output. Most tests build a payload, run validate() through report_of and compare the joined
 * text, so one string shows which checks failed, under which field and in what order. An empty
 * expected string means the payload passed.
 */
#include "core/model/payload.h"

#include <gtest/gtest.h>

namespace orvel_depot_lib::model {
namespace {

std::string repeat(std::string_view unit, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

// The report's text, or "" when the payload is valid.
template <class P>
std::string report_of(const P& payload) {
  auto report = payload.validate();
  if (report) {
    // Validity is signalled by the absence of a report, so a report that is present must hold at
    // least one error.
    EXPECT_FALSE(report->empty());
  }
  return report ? report->text() : "";
}

// The defaults for pid and store_id pass their checks, so a case that changes one argument sees
// the errors of that one alone. The fixed false is is_encrypt.
CreateDirectoryPayload dir(std::string name, std::string pid = "0", std::string store_id = "store_1") {
  return {std::move(name), std::move(pid), false, std::move(store_id)};
}

TEST(ValidationReport, TextKeepsFieldOrderAndCheckOrder) {
  ValidationReport report;
  EXPECT_TRUE(report.empty());
  EXPECT_EQ(report.text(), "");
  // The second pid error joins the first one's line although __all__ was added between them: lines
  // follow the first appearance of a field, codes the order of the add calls.
  report.add("pid", "length", "k1");
  report.add("__all__", "name", "k3");
  report.add("pid", "regex", "k2");
  EXPECT_EQ(report.text(), "pid: k1, k2\n__all__: k3");
  ASSERT_NE(report.errors_of("pid"), nullptr);
  EXPECT_EQ(report.errors_of("pid")->at(1).code, "regex");
  EXPECT_EQ(report.errors_of("name"), nullptr);
}

TEST(CreateDirectoryPayload, Rules) {
  struct Case {
    CreateDirectoryPayload payload;
    std::string_view report;
  };
  // Name length counts characters, at most 255. An empty pid or store_id fails both its length and
  // its pattern check, while 65 valid characters fail length only. Forbidden name characters are
  // reported under __all__, and the last case shows that an early failure does not stop the later
  // checks.
  const Case cases[] = {
      {dir("photos"), ""},
      {dir(repeat("a", 255)), ""},
      {dir(repeat("照", 255)), ""},  // 765 bytes, 255 characters
      {dir(repeat("a", 256)), "name: all.files.error.name.length"},
      {dir(""), "name: all.files.error.name.length"},
      {dir("x", ""), "pid: all.files.error.pid.length, all.files.error.pid.invalid"},
      {dir("x", repeat("a", 65)), "pid: all.files.error.pid.length"},
      {dir("x", "a.b"), "pid: all.files.error.pid.invalid"},
      {dir("x", "0", ""), "store_id: all.files.error.store.id.length, all.files.error.store.id.invalid"},
      {dir("a:b"), "__all__: error.gfile.name.invalid"},
      {dir("why?"), "__all__: error.gfile.name.invalid"},
      {dir("say \"x\""), "__all__: error.gfile.name.invalid"},
      {dir("a/b", "p q", "s s"),
       "pid: all.files.error.pid.invalid\nstore_id: all.files.error.store.id.invalid\n"
       "__all__: error.gfile.name.invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload.debug_text());
    EXPECT_EQ(report_of(c.payload), c.report);
  }
}

TEST(RenameFilePayload, RulesWithoutForbiddenCharacterCheck) {
  EXPECT_EQ(report_of(RenameFilePayload{"01HZX", "a:b?\"c\""}), "");
  EXPECT_EQ(
      report_of(RenameFilePayload{"", ""}),
      "file_id: all.files.error.pid.length, all.files.error.pid.invalid\nname: all.files.error.name.length");
  EXPECT_EQ(report_of(RenameFilePayload{"id", repeat("a", 256)}), "name: all.files.error.name.length");
}

TEST(ListDirPayload, RangesAtTheirBounds) {
  struct Case {
    std::uint8_t order;
    std::int32_t page_no, page_size;
    std::string_view report;
  };
  // The bounds are 0 to 9 for order_type, 1 to 9'999'999 for page_no and 1 to 100 for page_size;
  // the last case breaks all three and gets three lines. Naming Case in the first entry fixes the
  // type that the bare braces after it convert to.
  for (auto [order, page_no, page_size, report] : {
           Case{9, 9'999'999, 100, ""},
           {0, 1, 1, ""},
           {10, 1, 10, "order_type: all.files.error.order.type.invalid"},
           {0, 10'000'000, 10, "page_no: error.page.no.invalid"},
           {0, 0, 10, "page_no: error.page.no.invalid"},
           {0, -1, 10, "page_no: error.page.no.invalid"},
           {0, 1, 101, "page_size: error.page.size.invalid"},
           {0, 1, 0, "page_size: error.page.size.invalid"},
           {255, 0, 0,
            "order_type: all.files.error.order.type.invalid\npage_no: error.page.no.invalid\n"
            "page_size: error.page.size.invalid"},
       }) {
    ListDirPayload p{"0", order, page_no, page_size};
    SCOPED_TRACE(p.debug_text());
    EXPECT_EQ(report_of(p), report);
  }
}

TEST(SetupPayload, NameAndPassword) {
  struct Case {
    std::string name, password;
    std::string_view report;
  };
  // A password of 32 characters passes and one of 33 fails; an empty one fails length and pattern
  // together. The name of 300 characters passes, so the limit of directory names does not apply
  // here.
  for (const auto& [name, password, report] : {
           Case{"alice", repeat("a", 32), ""},
           {repeat("名", 300), "p@ss", ""},
           {"alice", repeat("a", 33), "password: settings.error.password.length.exceed"},
           {"alice", "", "password: settings.error.password.length.exceed, settings.error.password.invalid"},
           {"alice", "pass word", "password: settings.error.password.invalid"},
           {"", "pw", "name: settings.error.name.invalid"},
       }) {
    SCOPED_TRACE(name + " / " + password);
    SetupPayload p;
    p.name = name;
    p.password = password;
    p.access_key = "not checked here";
    EXPECT_EQ(report_of(p), report);
  }
}

TEST(StoreInfoPayload, PatternsAndSecretKeyBytes) {
  auto store = [](std::string access_key, std::string secret_key) {
    StoreInfoPayload p;
    p.access_key = std::move(access_key);
    p.secret_key = std::move(secret_key);
    p.region = "us-east-1";
    p.bucket_name = "bucket";
    return p;
  };
  EXPECT_EQ(report_of(store("AKIA", repeat("s", 64))), "");
  EXPECT_EQ(report_of(store("AKIA", "")), "");
  EXPECT_EQ(report_of(store("AKIA", repeat("s", 65))), "__all__: settings.error.secret_key.invalid");
  // The limit of 64 counts bytes: 22 characters of three bytes each make 66 and fail.
  EXPECT_EQ(report_of(store("AKIA", repeat("密", 22))), "__all__: settings.error.secret_key.invalid");
  EXPECT_EQ(report_of(store("AK.IA", "s")), "access_key: settings.store.info.secret_key.invalid");

  StoreInfoPayload empty;
  EXPECT_EQ(report_of(empty),
            "access_key: settings.store.info.secret_key.invalid\nregion: settings.store.info.region.invalid\n"
            "bucket_name: settings.store.info.bucket_name.invalid");
}

TEST(PayloadDebugText, FieldsInDeclarationOrderWithEscapedTexts) {
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ((ListDirPayload{"0", 3, 1, 50}.debug_text()),
            "ListDirPayload { pid: \"0\", order_type: 3, page_no: 1, page_size: 50 }");
  EXPECT_EQ((CreateDirectoryPayload{"a \"b\"\\\n照\x01", "0", true, "s1"}.debug_text()),
            "CreateDirectoryPayload { name: \"a \\\"b\\\"\\\\\\n照\\u{1}\", pid: \"0\", is_encrypt: true, "
            "store_id: \"s1\" }");
}

}  // namespace
}  // namespace orvel_depot_lib::model
