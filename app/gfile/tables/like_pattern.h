// SQLite's LIKE, evaluated in memory: the catalog stores names sealed, so a name search matches the
// pattern against the opened names here instead of in SQL.
//
// Semantics are those of SQLite's built-in LIKE without ESCAPE and with case_sensitive_like off: "%"
// matches any run of characters (none included), "_" exactly one character, and every other character
// itself, letters of the ASCII range without regard to case (no other case folding). Characters are
// UTF-8 sequences; a byte that starts no valid sequence counts as one character. Matching takes time
// proportional to pattern length × text length at worst, whatever the pattern. Pure; thread-safe.
#pragma once

#include <string_view>

namespace orvel_depot_lib::gfile {

// True when `text` matches `pattern` as `text LIKE pattern` would in SQLite.
bool sql_like(std::string_view pattern, std::string_view text);

}  // namespace orvel_depot_lib::gfile
