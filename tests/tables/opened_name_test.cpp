#include "app/catalog/opened_name.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/catalog/key_custody.h"
#include "app/gfile/tables/file_info_table.h"
#include "app/gfile/tables/like_pattern.h"
#include "app/gfile/tables/sql_tail.h"
#include "tests/tables/catalog_case.h"

namespace orvel_depot_lib::gfile {
namespace {

using namespace testing;

// Names that tell the SQL path from a wrong one: letter case, LIKE's own characters, prefixes, and
// non-ASCII text whose UTF-8 byte order differs from code-point-agnostic or case-folded orders.
const std::vector<std::string> NAMES = {"holiday.jpg", "Holiday2.JPG", "a_b 100%.txt", "ab",     "abc",
                                        "Zebra",       "zebra",        "café",         "cafe",   "Ärger",
                                        "日本語.txt",  "😀 smile",     "x",            "HOLI_X", "h%l"};

class OpenedNameSql : public CatalogCase {
 protected:
  void SetUp() override {
    CatalogCase::SetUp();
    for (std::size_t i = 0; i < NAMES.size(); ++i) {
      for (std::string_view pid : {"P", "Q"}) {
        auto row = ok(new_file_info(std::string(pid), 106, true, 0, 0, 0, 1, "S", bytes_of(NAMES[i]), "jpg"));
        row.status = (i % 5 == 4) ? 2 : 1;  // a few in the trash, which neither path may show
        ok(FileInfoTable::insert(db(), row));
        if (row.status == 1) inserted_.push_back({*row.id, NAMES[i]});
      }
    }
  }

  static std::vector<std::string> ids_of(const std::vector<FileInfo>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.id.value_or(""));
    return out;
  }

  // Id and name of every entry in status 1, in insertion (database) order.
  std::vector<std::pair<std::string, std::string>> inserted_;

  // The in-memory reference: every entry in status 1 of `pid`, opened by the column cipher.
  std::vector<FileIdName> entries_in_status_1(std::string_view pid) {
    return ok(FileInfoTable::select_id_name_by_pid(db(), pid, -1, -1));
  }
};

TEST_F(OpenedNameSql, SearchMatchesTheInMemoryLikeOfOpenedNames) {
  for (std::string_view key_word : {"holi", "HOLI", "h_l", "%", "_", "a_b", "100%", "É", "é", "caf", "日本",
                                    "😀", "zeb", "nothing", ""}) {
    SCOPED_TRACE(key_word);
    const LikePattern pattern("%" + std::string(key_word) + "%");
    std::vector<std::string> expected;
    for (const auto& [id, name] : inserted_) {
      if (key_word.empty() || pattern.matches(name)) expected.push_back(id);
    }
    for (db::PageRequest request : {db::PageRequest{1, 50}, db::PageRequest{1, 3}, db::PageRequest{2, 3},
                                    db::PageRequest{9, 3}}) {
      auto page = ok(FileInfoTable::select_page_by_name(db(), request, key_word));
      EXPECT_EQ(page.total, expected.size());
      const auto from = std::min(expected.size(), static_cast<std::size_t>(request.offset()));
      const auto to = std::min(expected.size(), from + static_cast<std::size_t>(request.limit()));
      EXPECT_EQ(ids_of(page.records), std::vector<std::string>(expected.begin() + from, expected.begin() + to));
    }
  }
}

TEST_F(OpenedNameSql, NamePagesFollowTheByteOrderOfOpenedNames) {
  for (bool descending : {false, true}) {
    SCOPED_TRACE(descending);
    auto expected = entries_in_status_1("P");
    sort_by_name(expected, descending);
    std::vector<std::string> paged;
    for (std::int64_t page_no = 1; page_no <= 5; ++page_no) {
      const db::PageRequest request{page_no, 4};
      auto page = ok(FileInfoTable::select_page_by_pid(db(), request, "P", SqlTail::name_page(descending, request)));
      EXPECT_EQ(page.total, expected.size());
      for (const auto& r : page.records) paged.push_back(r.id.value_or(""));
    }
    std::vector<std::string> expected_ids;
    for (const auto& e : expected) expected_ids.push_back(e.id);
    EXPECT_EQ(paged, expected_ids);
  }
}

// A value that does not open (or any value while locked) comes back as stored, as plain reads give
// it; text that is not a byte list passes unchanged.
TEST(OpenedNameFunction, GivesStoredBytesWhenAValueDoesNotOpen) {
  orvel_depot_lib::testing::TestCatalog catalog;
  const auto function = opened_name::opened_name_function(catalog.ctx());
  EXPECT_EQ(function.name, "opened_name");
  const auto call = [&](std::string_view arg) {
    std::string out;
    EXPECT_TRUE(function.fn->call(arg, out));
    return out;
  };
  EXPECT_EQ(call("[104,105]"), "hi");  // locked
  EXPECT_EQ(call("plain"), "plain");
  EXPECT_EQ(call("[]"), "");
  catalog.unlock();
  EXPECT_EQ(call("[104,105]"), "hi");  // unlocked, but not a sealed value
  EXPECT_EQ(call("[104,"), "[104,");
}

}  // namespace
}  // namespace orvel_depot_lib::gfile
