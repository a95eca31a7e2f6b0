#include "app/gfile/download/download_resume.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <vector>

#include "app/gfile/download/task_temporary.h"
#include "app/gfile/tables/download_task_table.h"
#include "tests/download/download_fixture.h"

namespace orvel_depot_lib::gfile {
namespace {

using test::random_content;
using test::read_file;

class UnfinishedDownloads : public test::DownloadCatalog {};

// What a run killed during task `task_id`'s download leaves of its record of `temporary`: the record,
// which the killed run never got to drop.
void leave_record(AppContext& ctx, const std::string& task_id, const std::filesystem::path& temporary) {
  auto recorded = TaskTemporary::record(ctx, task_id, temporary);
  ASSERT_TRUE(recorded) << recorded.error().debug();
  static auto* never_ended = new std::vector<TaskTemporary>();
  never_ended->push_back(std::move(*recorded));
}

// Tasks a cut-off run left waiting or downloading run again. The temporary each cut-off run recorded
// goes, wherever it lies now that the file was renamed; what only looks like a temporary of the current
// names (a file of the user's) stays.
TEST_F(UnfinishedDownloads, UnfinishedTasksRunAgainAndOnlyTheirOwnTemporariesGo) {
  const std::string folder = add_folder("A");
  const auto cut = add_file("c.bin", random_content(5 << 20, 4), folder);
  const auto waiting = add_file("w.bin", random_content(1000, 5), folder);
  const auto failed = add_file("f.bin", random_content(1000, 6), folder);
  struct Left {
    std::uint8_t status;
    const test::StoredFile* file;
  };
  std::map<std::string, std::string> task_of;
  for (const Left& left :
       {Left{TASK_DOWNLOADING, &cut}, Left{TASK_WAITING, &waiting}, Left{TASK_FAILED, &failed}}) {
    auto task = new_file_download_task(left.file->id, root_bytes(), *left.file->info.size);
    ASSERT_TRUE(task);
    task->status = left.status;
    ASSERT_TRUE(FileDownloadTaskTable::insert(ctx().db, *task));
    task_of[left.file->id] = *task->id;
  }
  const std::filesystem::path dir = download_root() / "A";
  std::filesystem::create_directories(dir);
  // The cut-off run wrote "old.bin" beside its destination; the file is called "c.bin" now.
  leave_record(ctx(), task_of[cut.id], dir / "old.bin.tmp-0123456789abcdef");
  orvel_depot_lib::testing::write_file(dir / "old.bin.tmp-0123456789abcdef", "cut off");
  std::filesystem::create_directories(dir / "c.bin.tmp-fedcba9876543210");
  const std::vector<std::string> lookalikes = {
      "c.bin.tmp-00000000ffffffff", "w.bin.tmp-0", "c.bin.tmp-0123456789ABCDEF", "c.bin.tmp-notes",
      "f.bin.tmp-0123456789abcdef", "c.bin.old",
  };
  for (const std::string& name : lookalikes) orvel_depot_lib::testing::write_file(dir / name, "the user's");

  auto queued = queue_unfinished_downloads(ctx());
  ASSERT_TRUE(queued);
  EXPECT_EQ(*queued, 2u);
  wait_for_tasks();
  for (const auto& t : tasks()) {
    EXPECT_EQ(t.status, t.file_id == failed.id ? TASK_FAILED : TASK_DONE) << t.err_msg.value_or("");
  }
  EXPECT_TRUE(read_file(dir / "c.bin") == cut.content);
  EXPECT_TRUE(read_file(dir / "w.bin") == waiting.content);
  EXPECT_FALSE(std::filesystem::exists(dir / "old.bin.tmp-0123456789abcdef"));
  for (const std::string& name : lookalikes) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(std::filesystem::exists(dir / name));
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir / "c.bin.tmp-fedcba9876543210"));
}

// A record is followed only to a plain file with a temporary's name: one that names anything else (a
// file of the user's, a folder) takes nothing.
TEST_F(UnfinishedDownloads, ARecordNamingNoTemporaryTakesNothing) {
  const std::string task_id = "01TASKOFNOFILE000000000000";
  const std::filesystem::path dir = download_root();
  std::filesystem::create_directories(dir);
  orvel_depot_lib::testing::write_file(dir / "k.bin", "the user's");
  std::filesystem::create_directories(dir / "folder.tmp-0123456789abcdef");
  for (const std::filesystem::path& named : {dir / "k.bin", dir / "folder.tmp-0123456789abcdef"}) {
    SCOPED_TRACE(named.filename().string());
    leave_record(ctx(), task_id, named);
    remove_task_temporary(ctx(), task_id);
    EXPECT_TRUE(std::filesystem::exists(named));
  }
}

}  // namespace
}  // namespace orvel_depot_lib::gfile
