/*
 * Checks how a new entry gets its name, its store and its place in the catalog and the name index.
 * The unique-name rule is tested alone first, then through folder creation, where the row and its
 * index entry must appear together. The last two tests cover the transaction: a failing companion
 * write takes everything back, and parallel creations in one folder each end up with a name of
 * their own.
 */
#include "app/gfile/service/folder_entries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "tests/browse/service_case.h"

namespace orvel_depot_lib::gfile {
namespace {

using namespace testing;

class FolderEntries : public ServiceCase {};

TEST_F(FolderEntries, UniqueNameTakesTheFirstFreeSuffix) {
  struct Case {
    std::vector<std::pair<std::string, std::uint8_t>> present;  // name, status
    std::string wanted;
    std::string expected;
  };
  // The search counts up from 1 and stops at the first gap: with a and a(2) present, a becomes
  // a(1), not a(3).
  const std::vector<Case> cases = {
      {{}, "a", "a"},
      {{{"photo.jpg", 1}, {"photo.jpg(1)", 1}}, "photo.jpg", "photo.jpg(2)"},
      {{{"a", 1}, {"a(2)", 1}}, "a", "a(1)"},
      {{{"b", 2}}, "b", "b(1)"},                 // a trashed entry still holds its name
      {{{"c", 0}}, "c", "c(1)"},                 // so does an unfinished upload
      {{{"a(1)", 1}}, "a(1)", "a(1)(1)"},        // an existing suffix is not read
      {{{"Case", 1}}, "case", "case"},           // byte for byte
      {{{"名字", 1}}, "名字", "名字(1)"},
  };
  int folder = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wanted);
    // Each case gets a parent of its own, so names from earlier cases cannot take a suffix.
    const std::string pid = add("0", "folder" + std::to_string(folder++));
    for (const auto& [name, status] : c.present) add(pid, name, 100, status);
    add("elsewhere", c.wanted);  // the same name under another parent is no conflict
    FileInfo row;
    row.pid = pid;
    row.name = bytes_of(c.wanted);
    ok(get_unique_name(db(), row));
    EXPECT_EQ(name_string(row), c.expected);
  }
  // A row without a name is refused, as there is nothing to add a suffix to.
  FileInfo nameless;
  nameless.pid = "0";
  EXPECT_EQ(get_unique_name(db(), nameless).error().kind(), AppErrorKind::InvalidParameter);
}

TEST_F(FolderEntries, CurrentStore) {
  const std::string folder = add("0", "F");
  // A given store is returned as it is: the parent here is no entry, yet the call succeeds.
  EXPECT_EQ(ok(get_current_store(ctx(), "anything", "GIVEN")), "GIVEN");
  EXPECT_EQ(ok(get_current_store(ctx(), "0", "")), STORE_ID);
  EXPECT_EQ(ok(get_current_store(ctx(), folder, "")), STORE_ID);
  EXPECT_EQ(get_current_store(ctx(), "01HNOROW000000000000000000", "").error().kind(), AppErrorKind::FileNotExists);
  // With no store row left, a request for the root has nothing to fall back on and fails.
  run("delete from store_info");
  EXPECT_EQ(get_current_store(ctx(), "0", "").error().kind(), AppErrorKind::StoreNotExistsError);
}

TEST_F(FolderEntries, CreateDirWritesAFolderAndItsIndexEntry) {
  // The order matters: the encrypted folder takes Docs first, so the plain one, created under the
  // same parent, becomes Docs(1).
  for (bool encrypt : {true, false}) {
    const std::string id = ok(create_dir(ctx(), {.name = "Docs", .pid = "0", .is_encrypt = encrypt, .store_id = "S2"}));
    const FileInfo row = row_of(id);
    EXPECT_EQ(row.file_type, 0);
    EXPECT_EQ(row.status, 1);
    EXPECT_EQ(row.flags, encrypt ? 16384 : 0);
    EXPECT_EQ(row.store_id, "S2");
    EXPECT_EQ(row.src, "");
    EXPECT_FALSE(row.object_key);
    const std::string name = name_string(row);
    EXPECT_EQ(name, encrypt ? "Docs" : "Docs(1)");
    EXPECT_EQ(indexed("0", name), (std::pair<std::string, std::uint8_t>{id, 1}));
  }
  // A parent that names no folder is not looked up when the store is given.
  EXPECT_TRUE(create_dir(ctx(), {.name = "x", .pid = "01HNOROW000000000000000000", .store_id = "S2"}));
}

TEST_F(FolderEntries, AFailedCompanionLeavesNothing) {
  auto row = ok(new_file_info("0", 100, true, 0, 0, 0, 1, STORE_ID, bytes_of("gone.txt"), "txt"));
  const auto before = count("file_info");
  // The companion writes through the transaction it is handed and only then fails. Its insert has
  // a different error kind, so the IOError checked below proves that the playlist row was written
  // and then rolled back.
  auto written = write_new_entry(ctx(), row, 0, [](db::Executor& tx, const FileInfo&) -> Result<void> {
    if (auto r = tx.exec("insert into playlist (id, file_id) VALUES ('p', 'f')"); !r) return AppError::db("x");
    return AppError(AppErrorKind::IOError);
  });
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), AppErrorKind::IOError);
  EXPECT_EQ(count("file_info"), before);
  EXPECT_EQ(count("playlist"), 0);
  EXPECT_FALSE(indexed("0", "gone.txt"));
}

TEST_F(FolderEntries, ConcurrentCreationsNeverShareAName) {
  const std::string folder = add("0", "busy");
  constexpr int CALLS = 16;
  std::vector<std::thread> threads;
  // The slots exist before the threads start and each thread writes only its own, so the vector
  // needs no lock. A slot starts as an error, so a call that never stored its result would fail
  // the test.
  std::vector<Result<std::string>> ids(CALLS, AppError(AppErrorKind::Db));
  for (int i = 0; i < CALLS; ++i) {
    // The index is captured by value because the loop changes it while threads are still running.
    threads.emplace_back([&, i] { ids[i] = create_dir(ctx(), {.name = "same", .pid = folder, .store_id = STORE_ID}); });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> names;
  for (auto& id : ids) {
    ASSERT_TRUE(id) << id.error().debug();
    names.insert(name_string(row_of(*id)));
  }
  // Sixteen calls give sixteen different names: one plain, the rest numbered from 1 to 15 without
  // a gap, so the highest is same(15).
  EXPECT_EQ(names.size(), static_cast<std::size_t>(CALLS));
  EXPECT_TRUE(names.contains("same"));
  EXPECT_TRUE(names.contains("same(15)"));
}

}  // namespace
}  // namespace orvel_depot_lib::gfile
