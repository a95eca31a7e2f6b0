/*
 * Tests the walk from an entry up through its parents, as ids and as names, and the check of move
 * destinations, which refuses to put an entry into itself or below itself. All cases use one small
 * tree built in SetUp; some then alter rows by SQL to get states such as a loop of parents, a name
 * that is not text or a missing type.
 */
#include "app/gfile/service/parent_walk.h"

#include <gtest/gtest.h>

#include "tests/browse/service_case.h"

namespace orvel_depot_lib::gfile {
namespace {

using namespace testing;

// Root ── A ── B ── C          Root ── D        A ── F (file)        A ── Q (folder)
class ParentWalk : public ServiceCase {
 protected:
  // Parents come first, since add needs the id of the parent for each child's row.
  void SetUp() override {
    ServiceCase::SetUp();
    a = add("0", "A");
    b = add(a, "B");
    c = add(b, "C");
    d = add("0", "D");
    f = add(a, "f.txt", 100);
    q = add(a, "Q");
  }
  std::string a, b, c, d, f, q;
};

TEST_F(ParentWalk, Chains) {
  // The walk appends parent ids to what the list holds, so the caller puts the starting id in
  // itself. The ids go up to and include the root "0"; the names below start with the entry's own
  // and leave the root out.
  std::vector<std::string> ids{c};
  ok(get_parent_ids(db(), c, ids));
  EXPECT_EQ(ids, (std::vector<std::string>{c, b, a, "0"}));
  std::vector<std::string> none;
  ok(get_parent_ids(db(), "01HNOROW000000000000000000", none));
  EXPECT_TRUE(none.empty());

  std::vector<std::string> names;
  ok(get_parent_names(db(), c, names));
  EXPECT_EQ(names, (std::vector<std::string>{"C", "B", "A"}));

  // Parent links that form a loop end the walk.
  run("update file_info set pid=? where id=?", {db::DbValue(c), db::DbValue(a)});
  // With A now below C, the list gets B, A and then C again, four with the starting id, and the
  // walk stops there. The names list each entry once.
  std::vector<std::string> looped{c};
  ok(get_parent_ids(db(), c, looped));
  EXPECT_EQ(looped.size(), 4u);
  names.clear();
  ok(get_parent_names(db(), c, names));
  EXPECT_EQ(names, (std::vector<std::string>{"C", "B", "A"}));
}

TEST_F(ParentWalk, NamesThatAreNotTextFailAtAnyLevel) {
  // Names are stored as a list of byte values; 255 and 254 cannot occur in UTF-8. A is two levels
  // above C, so the error has to come up from the far end of the walk.
  run("update file_info set name='[255,254]' where id=?", {db::DbValue(a)});
  std::vector<std::string> names;
  EXPECT_EQ(get_parent_names(db(), c, names).error().kind(), AppErrorKind::ByteToStringError);
}

TEST_F(ParentWalk, MoveDestinations) {
  struct Case {
    std::vector<std::string> sources;
    std::string dest;
    std::optional<AppErrorKind> refusal;
  };
  const std::string no_row = "01HNOROW000000000000000000";
  // One bad source refuses the whole move: D may go into A, but {D, A} may not. For {D, B, F} into
  // C it is B, the parent of C, that decides. Moving the root fails by the same rule, as "0" is
  // above every folder. Sources without a row pass, a destination without one does not.
  const std::vector<Case> cases = {
      {{a}, "0", std::nullopt},                                   // the root is a folder
      {{a}, d, std::nullopt},                                     // a sibling
      {{f}, q, std::nullopt},                                     // a file into a subfolder of its folder
      {{b}, a, std::nullopt},                                     // into its own folder
      {{}, d, std::nullopt},
      {{no_row}, d, std::nullopt},
      {{a}, f, AppErrorKind::FileCopyDestFileInvalid},            // a file
      {{d, a}, a, AppErrorKind::FileCopyDestFileInvalid},         // itself
      {{a}, c, AppErrorKind::FileCopyDestFileInvalid},            // a descendant
      {{d, b, f}, c, AppErrorKind::FileCopyDestFileInvalid},
      {{"0"}, d, AppErrorKind::FileCopyDestFileInvalid},
      {{a}, no_row, AppErrorKind::FileNotExists},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.dest + " <- " + std::to_string(k.sources.size()));
    auto checked = check_move_dest(db(), k.sources, k.dest);
    if (!k.refusal) {
      EXPECT_TRUE(checked) << checked.error().debug();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().kind(), *k.refusal);
    }
  }
  // D was accepted as a destination above, so the missing type alone causes the refusal. This has
  // to follow the loop, which needs D as a folder.
  run("update file_info set file_type=NULL where id=?", {db::DbValue(d)});
  EXPECT_EQ(check_move_dest(db(), {a}, d).error().kind(), AppErrorKind::FileCopyDestFileInvalid);
}

}  // namespace
}  // namespace orvel_depot_lib::gfile
