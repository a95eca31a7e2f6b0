#include "app/gfile/download/download_resume.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/gfile/tables/download_task_table.h"
#include "tests/download/download_fixture.h"

namespace orvel_depot_lib::gfile {
namespace {

using test::random_content;
using test::read_file;

class UnfinishedDownloads : public test::DownloadCatalog {};

// Tasks a cut-off run left waiting or downloading run again; of what lies beside their destinations only
// the temporaries of those destinations go, never another file that merely looks like one.
TEST_F(UnfinishedDownloads, UnfinishedTasksRunAgainAndOnlyTheirOwnTemporariesGo) {
  const std::string folder = add_folder("A");
  const auto cut = add_file("c.bin", random_content(5 << 20, 4), folder);
  const auto waiting = add_file("w.bin", random_content(1000, 5), folder);
  const auto failed = add_file("f.bin", random_content(1000, 6), folder);
  struct Left {
    std::uint8_t status;
    const test::StoredFile* file;
  };
  for (const Left& left :
       {Left{TASK_DOWNLOADING, &cut}, Left{TASK_WAITING, &waiting}, Left{TASK_FAILED, &failed}}) {
    auto task = new_file_download_task(left.file->id, root_bytes(), *left.file->info.size);
    ASSERT_TRUE(task);
    task->status = left.status;
    ASSERT_TRUE(FileDownloadTaskTable::insert(ctx().db, *task));
  }
  const std::filesystem::path dir = download_root() / "A";
  std::filesystem::create_directories(dir / "c.bin.tmp-fedcba9876543210");
  struct Case {
    const char* name;
    bool goes;
  };
  const std::vector<Case> cases = {
      {"c.bin.tmp-0123456789abcdef", true},
      {"w.bin.tmp-00000000ffffffff", true},
      {"c.bin.tmp-0123456789ABCDEF", false},
      {"c.bin.tmp-notes", false},
      {"c.bin.tmp-0123456789abcdef.txt", false},
      {"c.bin.tmp-0123456789abcde", false},
      {"xc.bin.tmp-0123456789abcdef", false},
      {"f.bin.tmp-0123456789abcdef", false},
      {"c.bin.old", false},
  };
  for (const Case& c : cases) orvel_depot_lib::testing::write_file(dir / c.name, "left");

  auto queued = queue_unfinished_downloads(ctx());
  ASSERT_TRUE(queued);
  EXPECT_EQ(*queued, 2u);
  wait_for_tasks();
  for (const auto& t : tasks()) {
    EXPECT_EQ(t.status, t.file_id == failed.id ? TASK_FAILED : TASK_DONE) << t.err_msg.value_or("");
  }
  EXPECT_TRUE(read_file(dir / "c.bin") == cut.content);
  EXPECT_TRUE(read_file(dir / "w.bin") == waiting.content);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::filesystem::exists(dir / c.name), !c.goes);
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir / "c.bin.tmp-fedcba9876543210"));
}

}  // namespace
}  // namespace orvel_depot_lib::gfile
