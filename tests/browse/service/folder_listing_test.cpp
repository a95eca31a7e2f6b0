/*
 * Checks what a folder listing returns and how entries map to paths on disk. Listing tests cover
 * sort orders, page limits and the filter on status; path tests build the chain of parent names
 * below the download folder and compare it with real files and folders made there. The two meet in
 * the local-copy flag of each listed record.
 */
#include "app/gfile/service/folder_listing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/browse/service_case.h"

namespace orvel_depot_lib::gfile {
namespace {

using namespace testing;

class FolderListing : public ServiceCase {
 protected:
  std::vector<std::string> names(const PagedResult<FileItemResult>& page) {
    std::vector<std::string> out;
    for (const auto& r : page.records) out.push_back(*r.name);
    return out;
  }
  PagedResult<FileItemResult> list(const std::string& pid, std::uint8_t order, std::int32_t page_no,
                                   std::int32_t size) {
    return ok(list_dir_by_pid(ctx(), {.pid = pid, .order_type = order, .page_no = page_no, .page_size = size}));
  }
  std::filesystem::path download_root() { return *ctx().download_dir.get(); }
};

TEST_F(FolderListing, OrdersPagesAndLiveEntriesOnly) {
  // The last two numbers of each entry differ so that each sort order gives its own sequence.
  // Orders 2 and 3 follow the last number up and down, 4 and 5 the one before it, 0 and 1 the name
  // by bytes: Zed comes before a, and Ä, whose first UTF-8 byte is above ASCII, comes last. The
  // unknown order 7 gives the same result as 3.
  const std::string p = add("0", "P");
  add(p, "b", 100, 1, 30, 3);
  add(p, "Zed", 0, 1, 0, 1);
  add(p, "a", 100, 1, 10, 4);
  add(p, "Ä", 100, 1, 20, 2);
  // None of these statuses is 1, so they must be missing from the records and from the total of 4.
  for (std::uint8_t status : {0, 2, 3, 8}) add(p, "hidden" + std::to_string(status), 100, status);

  struct Case {
    std::uint8_t order;
    std::vector<std::string> expected;
  };
  for (const Case& c : {Case{0, {"Zed", "a", "b", "Ä"}}, Case{1, {"Ä", "b", "a", "Zed"}}, Case{2, {"Zed", "Ä", "b", "a"}},
                        Case{3, {"a", "b", "Ä", "Zed"}}, Case{4, {"Zed", "a", "Ä", "b"}}, Case{5, {"b", "Ä", "a", "Zed"}},
                        Case{7, {"a", "b", "Ä", "Zed"}}}) {
    SCOPED_TRACE(int(c.order));
    auto page = list(p, c.order, 1, 10);
    EXPECT_EQ(names(page), c.expected);
    EXPECT_EQ(page.total, 4u);
    EXPECT_TRUE(page.do_count);
  }
  // Four entries in pages of three leave one for the second page.
  auto second = list(p, 0, 2, 3);
  EXPECT_EQ(names(second), std::vector<std::string>{"Ä"});
  EXPECT_EQ(second.page_no, 2u);
  EXPECT_EQ(second.page_size, 3u);
  // A page past the end is empty but still reports the full total.
  auto beyond = list(p, 3, 9, 3);
  EXPECT_TRUE(beyond.records.empty());
  EXPECT_EQ(beyond.total, 4u);
  // Page 0 is served as page 1.
  EXPECT_EQ(list(p, 0, 0, 2).page_no, 1u);
  EXPECT_TRUE(list("01HNOROW000000000000000000", 0, 1, 10).records.empty());
}

// Rows with equal names stay in the order they were added, in descending order too, so order 1 is
// not simply order 0 reversed.
TEST_F(FolderListing, EqualNamesKeepTheirOrder) {
  const std::string p = add("0", "P");
  const std::string first = add(p, "same", 100);
  const std::string second = add(p, "same", 100);
  for (std::uint8_t order : {0, 1}) {
    auto page = list(p, order, 1, 10);
    ASSERT_EQ(page.records.size(), 2u);
    EXPECT_EQ(*page.records[0].id, first);
    EXPECT_EQ(*page.records[1].id, second);
  }
}

TEST_F(FolderListing, LocalCopies) {
  const std::string a = add("0", "A");
  const std::string b = add(a, "B");
  const std::string file = add(b, "b.txt", 100);
  // Each slash in the name becomes an underscore, so the name stays a single component below A
  // instead of climbing out of the download folder.
  const std::string sneaky = add(a, "../../escape", 100);
  const std::string missing = add(a, "nothing.txt", 100);

  EXPECT_EQ(*build_folder_path(ctx(), file), std::filesystem::path("A/B/b.txt"));
  EXPECT_EQ(*local_copy_path(ctx(), sneaky), download_root() / "A" / ".._.._escape");
  // An unknown id gives an empty path rather than an error, and the existence check then answers
  // false.
  EXPECT_TRUE(build_folder_path(ctx(), "01HNOROW000000000000000000")->empty());
  EXPECT_FALSE(check_local_file_exists(ctx(), "01HNOROW000000000000000000"));

  std::filesystem::create_directories(download_root() / "A" / "B");
  std::ofstream(download_root() / "A" / "B" / "b.txt") << "x";
  std::filesystem::create_directories(download_root() / "A" / ".._.._escape");  // a folder counts too
  EXPECT_TRUE(check_local_file_exists(ctx(), file));
  EXPECT_TRUE(check_local_file_exists(ctx(), sneaky));
  EXPECT_FALSE(check_local_file_exists(ctx(), missing));

  auto page = list(a, 0, 1, 10);
  ASSERT_EQ(page.records.size(), 3u);
  for (const auto& r : page.records) {
    SCOPED_TRACE(*r.name);
    EXPECT_EQ(*r.is_local_exists, *r.id == sneaky);  // B has a local folder, yet a folder says false
  }

  // A folder name that is not text: the file is listed without a local copy.
  std::ofstream(download_root() / "A" / "B" / "b.txt") << "x";
  // Byte 255 never occurs in UTF-8, so no path can be built through B. The listing must still
  // succeed and report false, although b.txt is on disk under the old folder name.
  run("update file_info set name='[255]' where id=?", {db::DbValue(b)});
  auto listed = list(b, 0, 1, 10);
  ASSERT_EQ(listed.records.size(), 1u);
  EXPECT_FALSE(*listed.records[0].is_local_exists);
}

TEST_F(FolderListing, DownloadPath) {
  // No entry with this id is added first: the path is formed from the cache folder and the id
  // alone.
  EXPECT_EQ(*get_download_path(ctx(), "01HX"), std::filesystem::path(*ctx().cache_dir.get()) / "download" / "01HX");
}

}  // namespace
}  // namespace orvel_depot_lib::gfile
