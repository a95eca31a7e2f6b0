#include "app/gfile/tables/like_pattern.h"

#include <vector>

#include "core/utf8.h"

namespace orvel_depot_lib::gfile {
namespace {

// A character of a LIKE operand: a code point, or a lone byte (offset into a private range above
// U+10FFFF so it equals nothing but the same byte).
std::vector<char32_t> characters(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  while (!text.empty()) {
    std::string_view rest = text;
    if (auto cp = utf8::next_code_point(rest)) {
      out.push_back(*cp);
      text = rest;
    } else {
      out.push_back(0x110000 + static_cast<unsigned char>(text.front()));
      text.remove_prefix(1);
    }
  }
  return out;
}

char32_t fold(char32_t c) { return (c >= U'A' && c <= U'Z') ? c + (U'a' - U'A') : c; }

}  // namespace

bool sql_like(std::string_view pattern_text, std::string_view subject) {
  const auto pattern = characters(pattern_text);
  const auto text = characters(subject);
  // Greedy matching with one backtrack point: the last "%" seen and the text position it was tried
  // at. A later mismatch retries that "%" one character further, which never revisits earlier ones,
  // so the work is bounded by pattern × text.
  std::size_t p = 0, t = 0;
  std::size_t star = SIZE_MAX, star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == U'%') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() && (pattern[p] == U'_' || fold(pattern[p]) == fold(text[t]))) {
      ++p;
      ++t;
    } else if (star != SIZE_MAX) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == U'%') ++p;
  return p == pattern.size();
}

}  // namespace orvel_depot_lib::gfile
