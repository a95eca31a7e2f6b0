// NameMatch: whether an opened name is LIKE "%" + key word + "%", exactly as SQLite's built-in LIKE
// (no ESCAPE, case_sensitive_like off) answers it for the bound pattern and name: "%" any run of
// characters, "_" one character, letters of the ASCII range without regard to case. Like the bound
// texts, the pattern and the name end at their first NUL.
//
// A key word of ASCII characters without wildcards or NUL is looked for as a substring with ASCII case
// folded, which is what LIKE does with it (an ASCII byte is always a character of its own in SQLite's
// reading of UTF-8, valid or not); every other key word goes to SQLite's own matcher. Immutable once
// made: one may be shared by threads.
#pragma once

#include <string>
#include <string_view>

namespace orvel_depot_lib::gfile {

class NameMatch {
 public:
  explicit NameMatch(std::string_view key_word);
  // `name` ends at its first NUL.
  bool matches(const char* name) const;
  bool matches(const std::string& name) const { return matches(name.c_str()); }

 private:
  std::string pattern_;  // "%" + key word + "%", up to its first NUL
  std::string folded_;   // the key word in lower case, when it is looked for as a substring
  bool substring_ = false;
  bool has_letters_ = false;  // ASCII letters in the key word
};

}  // namespace orvel_depot_lib::gfile
