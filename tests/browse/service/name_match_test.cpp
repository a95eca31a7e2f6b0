// The search's matcher against SQLite's own LIKE, on names of every kind of byte: valid and broken
// UTF-8, stray continuation bytes, letters of both cases, and the wildcards themselves.
#include "app/gfile/service/name_match.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <random>
#include <string>

namespace orvel_depot_lib::gfile {
namespace {

bool sqlite_like(const std::string& key_word, const std::string& name) {
  return sqlite3_strlike(("%" + key_word + "%").c_str(), name.c_str(), 0) == 0;
}

TEST(NameMatch, AnswersAsSqliteLikeDoes) {
  using namespace std::string_literals;
  struct Case {
    std::string key, name;
  };
  for (const auto& [key, name] : {Case{"_77", "photo_123_477.jpg"},
                                  {"_77", "77"},
                                  {"_77", "x77"},
                                  {"_77", "\xC3\xA9\x37\x37"},
                                  {"_77", "\xC3\xA9\xA9\x37\x37"},
                                  {"__7", "\xE6\x97\xA5\xE6\x9C\xAC\x37"},
                                  {"a_c", "A\xF0\x9F\x98\x80\x43"},
                                  {"a_c", "a\x80\x80\x63"},
                                  {"a_c", "a\x80\x63"},
                                  {"a%c", "abbbC"},
                                  {"a%c", "cba"},
                                  {"%", ""},
                                  {"_", ""},
                                  {"_", "\xFF"},
                                  {"%_%_%", "a"},
                                  {"%_%_%", "ab"},
                                  {"b_", "ab"},
                                  {"b_", "abc"},
                                  {"ab%ab", "abab"},
                                  {"ab%ab", "aba"},
                                  {"x_y%z_", "x1yz"},
                                  {"x_y%z_", "x1yzz"},
                                  {"%%a%%", "A"},
                                  {"1_0", "1\xC0\x80\x30"},
                                  {"_é", "aé"}}) {
    SCOPED_TRACE(key + " in " + name);
    EXPECT_EQ(NameMatch(key).matches(name), sqlite_like(key, name));
  }
}

// Random key words of ASCII letters, digits and wildcards over random names of bytes that SQLite reads
// as characters of one to several bytes, or as broken ones.
TEST(NameMatch, AgreesWithSqliteOnRandomNamesAndKeyWords) {
  std::mt19937 rng(20261218);
  const std::string key_bytes = "aAbB7_%";
  // Characters of one to four bytes, a lone continuation byte, a lead byte alone, an overlong NUL and a
  // lead byte with more continuation bytes than any character has.
  const std::string name_pieces[] = {"a",
                                     "A",
                                     "b",
                                     "B",
                                     "7",
                                     "_",
                                     "%",
                                     "\xC3\xA9",
                                     "\xE6\x97\xA5",
                                     "\x80",
                                     "\xC3",
                                     "\xF0\x9F\x98\x80",
                                     "\xC0\x80",
                                     "\xFF\x80\x80\x80\x80\x80\x80"};
  for (int round = 0; round < 200'000; ++round) {
    std::string key, name;
    for (int i = 1 + static_cast<int>(rng() % 5); i > 0; --i) key += key_bytes[rng() % key_bytes.size()];
    for (int i = static_cast<int>(rng() % 9); i > 0; --i) name += name_pieces[rng() % std::size(name_pieces)];
    if (NameMatch(key).matches(name) != sqlite_like(key, name)) {
      ADD_FAILURE() << "key " << testing::PrintToString(key) << " name " << testing::PrintToString(name);
      return;
    }
  }
}

}  // namespace
}  // namespace orvel_depot_lib::gfile
