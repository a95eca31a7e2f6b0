#include "app/gfile/service/name_match.h"

#include <sqlite3.h>

#include <cstring>

namespace orvel_depot_lib::gfile {
namespace {

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

NameMatch::NameMatch(std::string_view key_word) {
  // A NUL ends the bound pattern there, so the closing "%" is cut off with the rest.
  pattern_ = "%" + std::string(key_word) + "%";
  pattern_.resize(std::strlen(pattern_.c_str()));
  substring_ = key_word.find('\0') == std::string_view::npos;
  for (char c : key_word) {
    if (static_cast<unsigned char>(c) >= 0x80 || c == '%' || c == '_') substring_ = false;
    folded_.push_back(fold(c));
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) has_letters_ = true;
  }
}

bool NameMatch::matches(const char* name) const {
  if (!substring_) return sqlite3_strlike(pattern_.c_str(), name, 0) == 0;
  const std::size_t size = std::strlen(name);
  const std::size_t m = folded_.size();
  if (m == 0) return true;
  if (m > size) return false;
  // Without letters, folding changes nothing: the C library's substring search serves.
  if (!has_letters_) return memmem(name, size, folded_.data(), m) != nullptr;
  const char first = folded_[0];
  for (std::size_t i = 0; i + m <= size; ++i) {
    if (fold(name[i]) != first) continue;
    std::size_t j = 1;
    while (j < m && fold(name[i + j]) == folded_[j]) ++j;
    if (j == m) return true;
  }
  return false;
}

}  // namespace orvel_depot_lib::gfile
