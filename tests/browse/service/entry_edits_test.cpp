/*
 * Drives rename, move and copy of entries through the service calls, then checks each result from
 * two sides: the row in the catalog and the name index. The index is read in both directions, from
 * parent and name to id and status, and from id back to name and parent, so a stale key left by an
 * edit shows up. Refused edits are checked against a copy of the row taken beforehand.
 */
#include "app/gfile/service/entry_edits.h"

#include <gtest/gtest.h>

#include "app/gfile/service/folder_entries.h"
#include "tests/browse/service_case.h"

namespace orvel_depot_lib::gfile {
namespace {

using namespace testing;
using Entry = std::pair<std::string, std::uint8_t>;
using NamePid = std::pair<std::string, std::string>;

class EntryEdits : public ServiceCase {
 protected:
  std::optional<NamePid> name_of(const std::string& id) { return orvel_depot_lib::testing::index_name_of(ctx(), id); }
  std::string dir(const std::string& pid, const std::string& name) {
    return ok(create_dir(ctx(), {.name = name, .pid = pid, .store_id = STORE_ID}));
  }
};

// The name index follows every edit: the entry is found under its folder and final name, and no
// longer under the key it had before.
TEST_F(EntryEdits, NameIndexFollowsEveryEdit) {
  const std::string a = dir("0", "A");
  const std::string b = dir("0", "B");
  const std::string x = dir(a, "x");
  EXPECT_EQ(indexed(a, "x"), (Entry{x, 1}));

  ok(rename_entry(ctx(), x, "y"));
  EXPECT_FALSE(indexed(a, "x"));
  EXPECT_EQ(indexed(a, "y"), (Entry{x, 1}));
  EXPECT_EQ(name_of(x), (NamePid{"y", a}));

  dir(b, "y");  // the move has to rename: y(1)
  EXPECT_EQ(ok(move_entries(ctx(), {x}, b)), 1u);
  EXPECT_FALSE(indexed(a, "y"));
  // The folder made above holds this key, so the lookup may find something; what matters is that
  // it is not x.
  EXPECT_FALSE(indexed(b, "y") == Entry(x, 1));
  EXPECT_EQ(indexed(b, "y(1)"), (Entry{x, 1}));
  EXPECT_EQ(name_of(x), (NamePid{"y(1)", b}));

  // The root holds only A and B, so the copy keeps the name y(1) and gets no further suffix.
  auto copies = ok(copy_entries(ctx(), {x}, "0"));
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(indexed("0", "y(1)"), (Entry{copies[0], 1}));
  EXPECT_EQ(name_of(copies[0]), (NamePid{"y(1)", "0"}));
  EXPECT_EQ(indexed(b, "y(1)"), (Entry{x, 1}));  // the source keeps its entry
}

TEST_F(EntryEdits, RefusalsChangeNothing) {
  const std::string a = dir("0", "A");
  const std::string x = dir(a, "x");
  dir(a, "taken");
  const auto before = row_of(x);
  struct Case {
    Result<void> result;
    AppErrorKind error;
  };
  // The calls run while this list is built, so all three are done before the first check.
  const std::vector<Case> cases = {
      {rename_entry(ctx(), x, "taken"), AppErrorKind::FileNameExists},
      {rename_entry(ctx(), x, "x"), AppErrorKind::FileNameExists},
      {rename_entry(ctx(), "01HNOROW000000000000000000", "z"), AppErrorKind::FileNotExists},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.result);
    EXPECT_EQ(c.result.error().kind(), c.error);
  }
  // x lies inside a, so this would put a folder below itself.
  EXPECT_EQ(move_entries(ctx(), {a}, x).error().kind(), AppErrorKind::FileCopyDestFileInvalid);
  // The valid id comes first, so the failure on the second must also undo a copy already begun.
  EXPECT_EQ(copy_entries(ctx(), {x, "01HNOROW000000000000000000"}, "0").error().kind(), AppErrorKind::FileNotExists);
  const auto after = row_of(x);
  EXPECT_EQ(after.name, before.name);
  EXPECT_EQ(after.mtime, before.mtime);
  EXPECT_EQ(after.pid, a);
  EXPECT_FALSE(indexed("0", "x"));  // the copy taken back left no index entry
}

TEST_F(EntryEdits, CopiesOnlyFinishedEntries) {
  const std::string a = dir("0", "A");
  const std::string done = add(a, "done.txt", 100);
  const std::string trashed = add(a, "trashed.txt", 100, 2);
  const std::string uploading = add(a, "up.txt", 100, 3);
  // Entries with status 2 and 3 are skipped without an error; only the one with status 1 is
  // copied.
  auto copies = ok(copy_entries(ctx(), {done, trashed, uploading}, "0"));
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(name_string(row_of(copies[0])), "done.txt");
}

}  // namespace
}  // namespace orvel_depot_lib::gfile
