// SQLite's LIKE, evaluated in memory: the catalog stores names sealed, so a name search matches the
// pattern against the opened names here instead of in SQL.
//
// Semantics are those of SQLite's built-in LIKE without ESCAPE and with case_sensitive_like off: "%"
// matches any run of characters (none included), "_" exactly one character, and every other character
// itself, letters of the ASCII range without regard to case (no other case folding). Characters are
// UTF-8 sequences; a byte that starts no valid sequence counts as one character. Matching takes time
// proportional to pattern length × text length at worst, whatever the pattern, and allocates nothing.
// A LikePattern is immutable once made: one may be shared by threads.
#pragma once

#include <string_view>
#include <vector>

namespace orvel_depot_lib::gfile {

class LikePattern {
 public:
  explicit LikePattern(std::string_view pattern);
  // True when `text` matches, as `text LIKE pattern` would in SQLite.
  bool matches(std::string_view text) const;

 private:
  std::vector<char32_t> pattern_;  // folded characters; '%' and '_' stand for themselves
};

// The same test for a single use.
bool sql_like(std::string_view pattern, std::string_view text);

}  // namespace orvel_depot_lib::gfile
