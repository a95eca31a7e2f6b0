// Previous/next in the name orders agrees with the name-ordered listing it steps through: for every
// picture, its position and neighbours are those the listing shows, equal names included.
#include "app/gfile/service/prev_next.h"

#include <gtest/gtest.h>

#include "app/gfile/tables/sql_tail.h"
#include "tests/browse/service_case.h"

namespace orvel_depot_lib::gfile::testing {
namespace {

class PrevNextByName : public ServiceCase {};

TEST_F(PrevNextByName, PositionsAndNeighboursFollowTheListing) {
  // Equal names (row order decides), a prefix, case and non-ASCII byte order; a trashed picture, an
  // unfinished upload and a non-picture, which the stepping never sees.
  for (const char* name : {"b.jpg", "a.jpg", "b.jpg", "B.jpg", "ab.jpg", "é.jpg", "b.jpg", "日.jpg", "a"}) {
    add("P", name, 106);
  }
  add("P", "gone.jpg", 106, 2);
  add("P", "half.jpg", 106, 0);
  add("P", "song.mp3", 201);

  for (std::uint8_t order : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(order));
    const db::PageRequest all{1, 100};
    auto page = ok(FileInfoTable::select_page_by_pid(db(), all, "P", SqlTail::name_page(order == 1, all)));
    std::vector<std::string> listed;
    for (const auto& r : page.records) {
      const int type = r.file_type.value_or(0);
      if (type >= 100 && type < 200) listed.push_back(*r.id);
    }
    ASSERT_EQ(listed.size(), 9u);
    for (std::size_t i = 0; i < listed.size(); ++i) {
      auto around = ok(get_prev_next_file(ctx(), listed[i], "P", order));
      EXPECT_EQ(around.row_num, i);
      std::vector<std::pair<std::uint32_t, std::string>> got, want;
      for (const auto& e : around.prev_next_ids) got.emplace_back(e.rownum, e.id);
      for (std::size_t j = i == 0 ? 0 : i - 1; j <= std::min(i + 1, listed.size() - 1); ++j) {
        want.emplace_back(static_cast<std::uint32_t>(j), listed[j]);
      }
      EXPECT_EQ(got, want) << "position " << i;
    }
  }
}

}  // namespace
}  // namespace orvel_depot_lib::gfile::testing
