/*
 * Runs the shared text patterns against tables of accepted and refused texts. Each test hands one
 * pattern and its table to expect_all, which names the pattern and the text when a case fails.
 */
#include "core/model/validate_rule.h"

#include <gtest/gtest.h>

namespace orvel_depot_lib::validate_rule {
namespace {

struct Case {
  std::string_view text;
  bool matches;
};

void expect_all(const CodePointPattern& pattern, std::initializer_list<Case> cases) {
  for (auto [text, matches] : cases) {
    SCOPED_TRACE(testing::Message() << pattern.source() << " on \"" << text << "\"");
    EXPECT_EQ(pattern.is_match(text), matches);
  }
}

TEST(ValidateRule, IdPattern) {
  // The whole text must consist of letters, digits, underscore, hyphen or star, so even a trailing
  // newline is refused. The last case passes its length of 3 because a plain literal would end at
  // the NUL and test just "a".
  expect_all(ID_PATTERN, {{"*", true},
                          {"01HZX3K6Q9V7B2N4M8C5D1E0FA", true},
                          {"a_b-C*9", true},
                          {"", false},
                          {"a b", false},
                          {"a.b", false},
                          {"../x", false},
                          {"é", false},
                          {"ab\n", false},
                          {std::string_view("a\0b", 3), false}});
}

TEST(ValidateRule, FileNameForbiddenFindsAnyForbiddenCharacter) {
  // A match here means the name is bad, and one forbidden character anywhere is enough. The
  // invalid byte 0xff does not keep the search from reaching the colon behind it.
  expect_all(FILE_NAME_FORBIDDEN, {{"a:b", true},
                                   {"report.pdf", false},
                                   {"", false},
                                   {"照片 2024", false},
                                   {"a\\b", true},
                                   {"/", true},
                                   {"why?", true},
                                   {"say \"hi\"", true},
                                   {"<x>", true},
                                   {"a|b", true},
                                   {"*", true},
                                   {"\xff:", true}});
}

TEST(ValidateRule, NamePatternTakesTheCjkBlockOnly) {
  // The cases sit on both ends of the range: E4 B8 80 decodes to 0x4000 + 0xE00 = U+4E00, the
  // first accepted character, and U+9FA6 is one past the last.
  expect_all(NAME_PATTERN, {{"alice_01", true},
                            {"\xe4\xb8\x80", true},   // U+4E00
                            {"\xe9\xbe\xa5", true},   // U+9FA5
                            {"\xe9\xbe\xa6", false},  // U+9FA6
                            {"\xe3\x90\x80", false},  // U+3400
                            {"名字abc", true},
                            {"", false},
                            {"a b", false},
                            {"\xe4\xb8", false},    // a cut sequence never matches
                            {"\xc0\x80", false}});  // overlong NUL
}

TEST(ValidateRule, PasswordPattern) {
  // The hyphen that an id may contain is refused in a password.
  expect_all(
      PASSWORD_PATTERN,
      {{"Abc,._!@#$%^&*9", true}, {"pass word", false}, {"", false}, {"pass-word", false}, {"密码", false}});
}

}  // namespace
}  // namespace orvel_depot_lib::validate_rule
