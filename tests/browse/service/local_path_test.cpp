/*
 * Checks how entry names become single path components, and that a relative path joined to a base
 * must end up strictly below it.
 */
#include "app/gfile/service/local_path.h"

#include <gtest/gtest.h>

namespace orvel_depot_lib::gfile {
namespace {

TEST(LocalPath, NameComponents) {
  struct Case {
    std::string name, component;
  };
  // The explicit length keeps the zero byte in the string; without it the name would end at a.
  for (const Case& c : {Case{"a.txt", "a.txt"}, Case{"a/b", "a_b"}, Case{"a\\b", "a_b"},
                        Case{std::string("a\0b", 3), "a_b"}, Case{".", "_"}, Case{"..", "_"}, Case{"", "_"},
                        Case{"...", "..."}, Case{"名字 1", "名字 1"}}) {
    EXPECT_EQ(local_name_component(c.name), c.component) << c.name;
  }
  EXPECT_EQ(local_relative_path({"A", "..", "b/c"}), std::filesystem::path("A/_/b_c"));
}

TEST(LocalPath, JoinStaysInside) {
  const std::filesystem::path base = "/data/dl";
  EXPECT_EQ(*join_inside(base, "A/b.txt"), std::filesystem::path("/data/dl/A/b.txt"));
  EXPECT_EQ(*join_inside("/data/dl/", "x"), std::filesystem::path("/data/dl/x"));
  // The last two resolve to the base itself, which is refused as well; an absolute path would
  // replace the base when joined.
  for (const char* outside : {"", "../x", "A/../../x", "/etc/passwd", "A/..", "."}) {
    EXPECT_FALSE(join_inside(base, outside)) << outside;
  }
}

}  // namespace
}  // namespace orvel_depot_lib::gfile
