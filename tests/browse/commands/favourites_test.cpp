// Favourites and the playlist of many files at once: the rows of one call go in a few statements of
// many rows each, not one statement per file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/gfile/commands/browse_commands.h"
#include "tests/browse/service_case.h"

namespace orvel_depot_lib::gfile {
namespace {

using namespace testing;

class ManyFavourites : public ServiceCase {};

TEST_F(ManyFavourites, OneCallWritesItsRowsInBatches) {
  // More ids than one statement takes, each a file of the catalog.
  std::vector<FileInfo> rows;
  TextList ids;
  for (int i = 0; i < 1'200; ++i) {
    auto row = ok(new_file_info("0", 300, true, 0, 0, 0, 1, STORE_ID, bytes_of("f" + std::to_string(i) + ".mp3"), "mp3"));
    row.status = 1;
    ids.push_back(*row.id);
    rows.push_back(std::move(row));
  }
  ASSERT_TRUE(FileInfoTable::insert_list(db(), rows, 500));

  struct Case {
    const char* table;
    ResponseResult (*command)(AppContext&, const FileIdsArgs&);
  };
  for (const Case& c : {Case{"file_star", &star_files_command}, Case{"playlist", &add_play_list_command}}) {
    SCOPED_TRACE(c.table);
    take_texts();
    EXPECT_EQ(c.command(ctx(), FileIdsArgs{ids}).code, "SUCCESS");
    std::size_t inserts = 0;
    for (const std::string& sql : take_texts()) inserts += sql.starts_with("insert into " + std::string(c.table));
    EXPECT_LE(inserts, 3u) << "one statement per file";
    EXPECT_EQ(count(c.table), 1'200);
  }
}

}  // namespace
}  // namespace orvel_depot_lib::gfile
