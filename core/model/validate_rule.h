// validate_rule: the four text patterns shared by payload validation.
//
// Each pattern tests code points of UTF-8 text against one character class. An anchored pattern
// matches a whole, non-empty, well-formed text whose every character is in its class (so malformed
// UTF-8 never matches); FILE_NAME_FORBIDDEN matches when any character of the text is in its class.
// The patterns are constants: safe to use from any thread.
#pragma once

#include <string_view>

namespace orvel_depot_lib::validate_rule {

class CodePointPattern {
 public:
  enum class Mode { WholeText, AnyCharacter };
  using CharClass = bool (*)(char32_t);

  constexpr CodePointPattern(std::string_view source, CharClass in_class, Mode mode)
      : source_(source), in_class_(in_class), mode_(mode) {}

  // True when the pattern matches `text` (whole text or anywhere, by the pattern's mode).
  bool is_match(std::string_view text) const;
  // The pattern written as a regular expression, for messages.
  constexpr std::string_view source() const { return source_; }

 private:
  std::string_view source_;
  CharClass in_class_;
  Mode mode_;
};

namespace detail {
constexpr bool ascii_alnum(char32_t c) {
  return (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
}
constexpr bool one_of(char32_t c, std::u32string_view set) {
  return set.find(c) != std::u32string_view::npos;
}
}  // namespace detail

// Ids, store credentials' access key, region and bucket name.
inline constexpr CodePointPattern ID_PATTERN(
    "^[0-9A-Za-z_*-]+$", [](char32_t c) { return detail::ascii_alnum(c) || detail::one_of(c, U"_*-"); },
    CodePointPattern::Mode::WholeText);

// An id that may become a path component or an object key: ID_PATTERN, and neither "." nor "..".
inline bool is_path_id(std::string_view id) { return id != "." && id != ".." && ID_PATTERN.is_match(id); }

// Characters a new folder name must not hold.
inline constexpr CodePointPattern FILE_NAME_FORBIDDEN(
    "[\\\\/*?:<>|\"]", [](char32_t c) { return detail::one_of(c, U"\\/*?:<>|\""); },
    CodePointPattern::Mode::AnyCharacter);

// The user name given at first-run set-up: ASCII letters, digits, "_" and U+4E00 to U+9FA5.
inline constexpr CodePointPattern NAME_PATTERN(
    "^[0-9A-Za-z_\\u4e00-\\u9fa5]+$",
    [](char32_t c) { return detail::ascii_alnum(c) || c == U'_' || (c >= 0x4E00 && c <= 0x9FA5); },
    CodePointPattern::Mode::WholeText);

// The password given at first-run set-up.
inline constexpr CodePointPattern PASSWORD_PATTERN(
    "^[0-9A-Za-z,._!@#$%^&*]+$",
    [](char32_t c) { return detail::ascii_alnum(c) || detail::one_of(c, U",._!@#$%^&*"); },
    CodePointPattern::Mode::WholeText);

}  // namespace orvel_depot_lib::validate_rule
