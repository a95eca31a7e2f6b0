#include "app/gfile/service/name_match.h"

#include <sqlite3.h>

#include <cstring>

namespace orvel_depot_lib::gfile {
namespace {

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Past the character at `at`, as SQLite reads UTF-8: a byte from 0xC0 up takes every continuation byte
// (0x80-0xBF) after it, however many; any other byte, a stray continuation byte too, stands alone.
const char* next_character(const char* at) {
  const auto lead = static_cast<unsigned char>(*at++);
  if (lead >= 0xC0) {
    while ((static_cast<unsigned char>(*at) & 0xC0) == 0x80) ++at;
  }
  return at;
}

// Where `piece` (folded, "_" for one character) ends when it fits the name at `at`; null otherwise.
const char* fit_at(std::string_view piece, const char* at) {
  for (char c : piece) {
    if (*at == '\0') return nullptr;
    if (c == '_') {
      at = next_character(at);
    } else if (fold(*at) == c) {
      ++at;
    } else {
      return nullptr;
    }
  }
  return at;
}

// The first byte from `at` on that folds to `c` (folded); null when the name ends first.
const char* find_folded(const char* at, char c) {
  if (c < 'a' || c > 'z') return std::strchr(at, c);
  while (*at != '\0' && fold(*at) != c) ++at;
  return *at == '\0' ? nullptr : at;
}

}  // namespace

NameMatch::NameMatch(std::string_view key_word) {
  // A NUL ends the bound pattern there, so the closing "%" is cut off with the rest.
  pattern_ = "%" + std::string(key_word) + "%";
  pattern_.resize(std::strlen(pattern_.c_str()));
  bool ascii = key_word.find('\0') == std::string_view::npos;
  bool wildcards = false;
  std::string piece;
  for (char c : key_word) {
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    if (c == '%' || c == '_') wildcards = true;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) has_letters_ = true;
    folded_.push_back(fold(c));
    if (c != '%') {
      piece.push_back(fold(c));
    } else if (!piece.empty()) {
      pieces_.push_back(std::move(piece));
      piece.clear();
    }
  }
  if (!piece.empty()) pieces_.push_back(std::move(piece));
  if (ascii) road_ = wildcards ? Road::Pieces : Road::Substring;
}

bool NameMatch::matches(const char* name) const {
  switch (road_) {
    case Road::Substring:
      return substring_in(name);
    case Road::Pieces:
      return pieces_in(name);
    case Road::Sqlite:
      break;
  }
  return sqlite3_strlike(pattern_.c_str(), name, 0) == 0;
}

bool NameMatch::substring_in(const char* name) const {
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

// The pattern is "%" piece "%" piece ... "%". A piece that fits at a place fits there in one way only,
// and one that fits further on also ends further on, so fitting each piece at the first place it fits,
// after the one before, loses no match. A piece's leading "_" are skipped first: its first literal byte
// then lies at one of the places where that byte stands, which are where characters begin.
bool NameMatch::pieces_in(const char* name) const {
  const char* at = name;
  for (const std::string& piece : pieces_) {
    std::size_t lead = 0;
    for (; lead < piece.size() && piece[lead] == '_'; ++lead) {
      if (*at == '\0') return false;
      at = next_character(at);
    }
    if (lead == piece.size()) continue;
    const std::string_view rest = std::string_view(piece).substr(lead + 1);
    const char first = piece[lead];
    const char* end = nullptr;
    for (const char* from = at;; ++from) {
      from = find_folded(from, first);
      if (!from) return false;
      end = fit_at(rest, from + 1);
      if (end) break;
    }
    at = end;
  }
  return true;
}

}  // namespace orvel_depot_lib::gfile
