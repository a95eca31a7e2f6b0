#include "app/gfile/tables/like_pattern.h"

#include <cstdint>

#include "core/utf8.h"

namespace orvel_depot_lib::gfile {
namespace {

// A lone byte that starts no valid sequence becomes a value above U+10FFFF, so it equals nothing but
// the same byte.
constexpr char32_t LONE_BYTE = 0x110000;

char32_t fold(char32_t c) { return (c >= U'A' && c <= U'Z') ? c + (U'a' - U'A') : c; }

// The folded character at the front of `text`, which moves past it.
char32_t take_character(std::string_view& text) {
  if (static_cast<unsigned char>(text.front()) < 0x80) {
    const char32_t c = static_cast<unsigned char>(text.front());
    text.remove_prefix(1);
    return fold(c);
  }
  if (auto cp = utf8::next_code_point(text)) return *cp;
  const char32_t lone = LONE_BYTE + static_cast<unsigned char>(text.front());
  text.remove_prefix(1);
  return lone;
}

}  // namespace

LikePattern::LikePattern(std::string_view pattern) {
  pattern_.reserve(pattern.size());
  while (!pattern.empty()) pattern_.push_back(take_character(pattern));
}

bool LikePattern::matches(std::string_view text) const {
  // Greedy matching with one backtrack point: the last "%" seen and the text it was tried against. A
  // later mismatch retries that "%" one character further on, which never revisits earlier ones, so
  // the work is bounded by pattern × text.
  std::size_t p = 0;
  std::size_t star = SIZE_MAX;
  std::string_view star_text;
  while (!text.empty()) {
    if (p < pattern_.size() && pattern_[p] == U'%') {
      star = p++;
      star_text = text;
      continue;
    }
    std::string_view rest = text;
    const char32_t c = take_character(rest);
    if (p < pattern_.size() && (pattern_[p] == U'_' || pattern_[p] == c)) {
      ++p;
      text = rest;
    } else if (star != SIZE_MAX) {
      p = star + 1;
      take_character(star_text);
      text = star_text;
    } else {
      return false;
    }
  }
  while (p < pattern_.size() && pattern_[p] == U'%') ++p;
  return p == pattern_.size();
}

bool sql_like(std::string_view pattern, std::string_view text) { return LikePattern(pattern).matches(text); }

}  // namespace orvel_depot_lib::gfile
