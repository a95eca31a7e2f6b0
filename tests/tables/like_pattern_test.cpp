/*
 * Checks sql_like, the in-memory LIKE matcher, in three ways: chosen cases, comparison with SQLite
 * on generated operands, and a wildcard-heavy pattern that must finish quickly.
 */
#include "app/gfile/tables/like_pattern.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/db/database.h"
#include "tests/support/temp_dir.h"

namespace orvel_depot_lib::gfile {
namespace {

TEST(SqlLike, Cases) {
  struct Case {
    std::string_view pattern, text;
    bool match;
  };
  // Only the first entry names Case: it fixes the element type of the list, and the others follow
  // it.
  for (auto [pattern, text, match] : {
           Case{"%holi%", "holiday.jpg", true},
           {"%holi%", "Holiday2.JPG", true},  // ASCII letters fold
           {"%holi%", "notes.txt", false},
           {"%", "", true},
           {"%%", "", true},
           {"_", "", false},
           {"_", "é", true},  // one character, two bytes
           {"__", "é", false},
           {"%É%", "café", false},  // no folding outside ASCII
           {"%é%", "café", true},
           {"a_c", "abc", true},
           {"a_c", "ac", false},
           {"a%c", "ac", true},
           {"%50\\%%", "50\\% off", true},  // no escape character: the backslash is literal
           {"%it's%", "it's mine", true},
           {"%\"%", "say \"hi\"", true},
           {"%a%b%c%", "xxaxxbxxcxx", true},
           {"%a%b%c%", "xxaxxcxxbxx", false},
       }) {
    SCOPED_TRACE(std::string(pattern) + " / " + std::string(text));
    EXPECT_EQ(sql_like(pattern, text), match);
  }
}

// The matcher agrees with SQLite's own LIKE over many generated operands.
TEST(SqlLike, AgreesWithSqlite) {
  testing::TempDir dir;
  db::Database db;
  ASSERT_TRUE(db.connect("sqlite://" + dir.file("like.db")));
  // Whole characters rather than bytes, so the generated strings are always valid UTF-8.
  const std::vector<std::string> alphabet = {"a", "A", "b", "%", "_", "é", "É", "ß", "."};
  // The fixed seed makes a failing pair come up again on the next run.
  std::mt19937 rng(7);
  auto draw = [&](std::size_t max_len) {
    std::string s;
    const std::size_t len = rng() % (max_len + 1);
    for (std::size_t i = 0; i < len; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int i = 0; i < 2000; ++i) {
    const std::string pattern = draw(5), text = draw(6);
    // SQL puts the text on the left of LIKE, whereas sql_like takes the pattern first.
    auto rows = db.query("select ? like ? as m", {db::DbValue(text), db::DbValue(pattern)});
    ASSERT_TRUE(rows);
    const bool sqlite_match = *rows->front().find("m")->get_if<std::int64_t>() == 1;
    ASSERT_EQ(sql_like(pattern, text), sqlite_match) << "pattern " << pattern << " text " << text;
  }
}

TEST(SqlLike, ManyWildcardsStayFast) {
  // The text has no "z", so the match must fail. A matcher that retried every split for each of
  // the 400 percent signs would practically never return; the test sets no time limit of its own.
  const std::string pattern = std::string(200, '%') + "_" + std::string(200, '%') + "z";
  const std::string text(10'000, 'a');
  EXPECT_FALSE(sql_like(pattern, text));
}

}  // namespace
}  // namespace orvel_depot_lib::gfile
