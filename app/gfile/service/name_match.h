// NameMatch: whether an opened name is LIKE "%" + key word + "%", exactly as SQLite's built-in LIKE
// (no ESCAPE, case_sensitive_like off) answers it for the bound pattern and name: "%" any run of
// characters, "_" one character, letters of the ASCII range without regard to case. Like the bound
// texts, the pattern and the name end at their first NUL.
//
// A key word of ASCII characters without NUL is matched here, which is what LIKE does with it: an
// ASCII byte is always a character of its own in SQLite's reading of UTF-8, valid or not, and never
// equal to a character of several bytes. Without wildcards it is looked for as a substring with ASCII
// case folded; with them, its pieces between "%" are looked for in turn, each at the first place it
// fits. Every other key word goes to SQLite's own matcher. Immutable once made: one may be shared by
// threads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvel_depot_lib::gfile {

class NameMatch {
 public:
  explicit NameMatch(std::string_view key_word);
  // `name` ends at its first NUL.
  bool matches(const char* name) const;
  bool matches(const std::string& name) const { return matches(name.c_str()); }

 private:
  enum class Road { Substring, Pieces, Sqlite };
  bool substring_in(const char* name) const;
  bool pieces_in(const char* name) const;

  Road road_ = Road::Sqlite;
  std::string pattern_;  // "%" + key word + "%", up to its first NUL
  std::string folded_;   // the key word in lower case, when it is looked for as a substring
  bool has_letters_ = false;  // ASCII letters in the key word
  // The key word's pieces between "%", in lower case, none empty; "_" in them stands for one character.
  std::vector<std::string> pieces_;
};

}  // namespace orvel_depot_lib::gfile
