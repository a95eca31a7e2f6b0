// Page arithmetic and its bad inputs: tails, reported page numbers and sizes, empty pages for sizes
// that are not positive, saturation instead of overflow.
#include <gtest/gtest.h>

#include <limits>

#include "app/gfile/tables/file_info_table.h"
#include "app/gfile/tables/upload_task_table.h"
#include "tests/tables/catalog_case.h"

namespace orvel_depot_lib::gfile {
namespace {

using namespace testing;

// The two ends of the signed 64-bit range. With them the offset, (page number - 1) * size, cannot
// be held in 64 bits, so the cases below show what happens instead of a wrapped product.
constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();

TEST(SqlTail, Texts) {
  struct Case {
    db::PageRequest request;
    std::string_view task_tail, listing_tail;
  };
  // Page numbers count from 1, so {3, 20} skips (3 - 1) * 20 = 40 rows. Page 0 and negative pages
  // read as the first page, offset 0. A size that is not positive becomes limit 0, and the offset
  // of {2, -5} is then 0 as well. {MAX, 10} would need about ten times the largest value, so the
  // offset stays at 9223372036854775807.
  for (const auto& c : {
           Case{{1, 10}, "limit 10 offset 0", " order by mtime desc limit 10 offset 0"},
           Case{{0, 10}, "limit 10 offset 0", " order by mtime desc limit 10 offset 0"},
           Case{{3, 20}, "limit 20 offset 40", " order by mtime desc limit 20 offset 40"},
           Case{{2, 0}, "limit 0 offset 0", " order by mtime desc limit 0 offset 0"},
           Case{{2, -5}, "limit 0 offset 0", " order by mtime desc limit 0 offset 0"},
           Case{{-7, 10}, "limit 10 offset 0", " order by mtime desc limit 10 offset 0"},
           Case{{MAX, 10}, "limit 10 offset 9223372036854775807", " order by mtime desc limit 10 offset 9223372036854775807"},
           Case{{MAX, MAX}, "limit 9223372036854775807 offset 9223372036854775807",
                " order by mtime desc limit 9223372036854775807 offset 9223372036854775807"},
       }) {
    SCOPED_TRACE(c.task_tail);
    EXPECT_EQ(SqlTail::page("", c.request).text(), c.task_tail);
    // The ordered tail brings its own leading space, whereas page() adds nothing before limit.
    EXPECT_EQ(SqlTail::ordered_page(3, c.request).text(), c.listing_tail);
  }
  // The prefix is copied as it stands, so its trailing space is what keeps "desc" and "limit"
  // apart.
  EXPECT_EQ(SqlTail::page("order by mtime desc ", {2, 20}).text(), "order by mtime desc limit 20 offset 20");
  EXPECT_EQ(SqlTail::ordered_page(2, {1, 5}).text(), " order by mtime asc limit 5 offset 0");
  EXPECT_EQ(SqlTail::ordered_page(4, {1, 5}).text(), " order by size asc limit 5 offset 0");
  // Name orders are never SQL orders on the sealed column.
  EXPECT_EQ(SqlTail::ordered_page(0, {1, 5}).text(), " order by mtime desc limit 5 offset 0");
  // A sort code without an order of its own falls back to newest first instead of failing.
  EXPECT_EQ(SqlTail::ordered_page(9, {1, 5}).text(), " order by mtime desc limit 5 offset 0");
  EXPECT_EQ(SqlTail::limit(50).text(), " limit 50");
  // A negative count is clamped to 0, the same rule as for a page size.
  EXPECT_EQ(SqlTail::limit(-1).text(), " limit 0");
}

class Paging : public CatalogCase {
 protected:
  void SetUp() override {
    CatalogCase::SetUp();
    // Three rows in each table, so a total of 3 is right for each paged read below. The file names
    // are holiday0 to holiday2, which the search for "holi" matches.
    for (int i = 0; i < 3; ++i) {
      auto task = ok(new_file_upload_task("F", bytes_of("/p"), 1, 1));
      ok(FileUploadTaskTable::insert(db(), task));
      auto file = ok(new_file_info("0", 106, true, 0, 0, 0, 1, "S", bytes_of("holiday" + std::to_string(i)), "jpg"));
      file.status = 1;
      ok(FileInfoTable::insert(db(), file));
    }
  }
};

// Every paged read reports page 0 as 1 and size 0 as 10, answers an empty page for a size that is not
// positive while still counting, and survives page numbers and sizes at the ends of the range.
TEST_F(Paging, ReportedValuesAndEmptyPages) {
  struct Case {
    db::PageRequest request;
    std::uint64_t page_no, page_size;
    std::size_t records;
  };
  // Reported values and rows read follow different rules. {1, 0} reports size 10 yet reads
  // nothing, because the SQL limit comes from the size as given, while {1, -3} reports 0. {2, 2}
  // skips two of the three rows and finds one.
  const std::vector<Case> cases = {
      {{0, 2}, 1, 2, 2},  {{1, 2}, 1, 2, 2},   {{2, 2}, 2, 2, 1},    {{3, 2}, 3, 2, 0},
      {{1, 0}, 1, 10, 0}, {{1, -3}, 1, 0, 0},  {{-9, 2}, 1, 2, 2},   {{MAX, 2}, static_cast<std::uint64_t>(MAX), 2, 0},
      {{MAX, MAX}, static_cast<std::uint64_t>(MAX), static_cast<std::uint64_t>(MAX), 0},
      {{MIN, MIN}, 1, 0, 0},
  };
  auto check = [](const auto& page, const Case& c) {
    EXPECT_EQ(page.page_no, c.page_no);
    EXPECT_EQ(page.page_size, c.page_size);
    EXPECT_EQ(page.records.size(), c.records);
    // The total stays 3 on an empty page too, since counting does not depend on limit or offset.
    EXPECT_EQ(page.total, 3u);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.request.page_no << " / " << c.request.page_size);
    // The request goes in twice: once for the reported numbers, once inside the tail that limits
    // the rows. Both must come from the same request or the page would misreport itself.
    check(ok(FileUploadTaskTable::select_page_uploading(db(), c.request, SqlTail::page("", c.request))), c);
    check(ok(FileInfoTable::select_page_by_name(db(), c.request, "holi")), c);
    check(ok(FileInfoTable::select_page_recent(db(), c.request, SqlTail::page("order by mtime desc ", c.request))), c);
  }
  // The set-up adds no stars, so this asks for success and an empty page at the extreme request.
  auto favourites = ok(FileInfoTable::select_page_favorites(db(), {MAX, MAX}));
  EXPECT_TRUE(favourites.records.empty());
}

// A request that does not count reports no total and still pages.
TEST_F(Paging, UncountedRequests) {
  db::PageRequest request{1, 2, false};
  auto page = ok(FileUploadTaskTable::select_page_uploading(db(), request, SqlTail::page("", request)));
  // A total of 0 here means not counted: three rows exist and two are returned.
  EXPECT_EQ(page.total, 0u);
  EXPECT_EQ(page.records.size(), 2u);
  EXPECT_FALSE(page.do_count);
  take_statements();
  auto search = ok(FileInfoTable::select_page_by_name(db(), request, "holi"));
  EXPECT_EQ(search.total, 0u);
  EXPECT_EQ(search.records.size(), 2u);
}

}  // namespace
}  // namespace orvel_depot_lib::gfile
