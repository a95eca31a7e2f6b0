/*
 * Cuts a header value at its commas and sorts each trimmed piece into a range, a dropped one or an
 * invalid one. An invalid piece ends the parse at once; a dropped one is only remembered, as it
 * decides the answer when no range is left.
 */
#include "app/gfile/stream/range_header.h"

#include <charconv>

namespace orvel_depot_lib::gfile {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<std::uint64_t> number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // A value past 64 bits makes from_chars report an error, so it is refused instead of wrapping.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

enum class Piece { Range, Dropped, Invalid };

// Sets `out` only for Piece::Range. With total 1000, "-200" gives 800 to 999, and "-5000" is
// capped to 0 to 999.
Piece read_piece(std::string_view piece, std::uint64_t total, ByteRange& out) {
  const auto dash = piece.find('-');
  if (dash == std::string_view::npos) return Piece::Invalid;
  const std::string_view start_text = trim(piece.substr(0, dash));
  const std::string_view end_text = trim(piece.substr(dash + 1));
  if (start_text.empty()) {
    const auto n = number(end_text);
    if (!n) return Piece::Invalid;
    if (*n == 0 || total == 0) return Piece::Dropped;
    out = {total - std::min(*n, total), total - 1};
    return Piece::Range;
  }
  const auto start = number(start_text);
  if (!start) return Piece::Invalid;
  // Past this check total is at least 1, so total - 1 below cannot wrap.
  if (*start >= total) return Piece::Dropped;
  if (end_text.empty()) {
    out = {*start, total - 1};
    return Piece::Range;
  }
  const auto end = number(end_text);
  if (!end || *end < *start) return Piece::Invalid;
  out = {*start, std::min(*end, total - 1)};
  return Piece::Range;
}

}  // namespace

std::optional<std::vector<ByteRange>> parse_range(std::string_view value, std::uint64_t total) {
  std::vector<ByteRange> ranges;
  if (value.empty()) return ranges;
  constexpr std::string_view PREFIX = "bytes=";
  if (!value.starts_with(PREFIX)) return std::nullopt;
  std::string_view rest = value.substr(PREFIX.size());
  bool dropped = false;
  while (true) {
    const auto comma = rest.find(',');
    const std::string_view piece = trim(rest.substr(0, comma));
    if (!piece.empty()) {
      ByteRange range;
      switch (read_piece(piece, total, range)) {
        case Piece::Invalid: return std::nullopt;
        case Piece::Dropped: dropped = true; break;
        case Piece::Range:
          // Tested before the push: the 16th range is kept, a 17th refuses the value, and dropped
          // pieces do not count.
          if (ranges.size() == MAX_RANGES) return std::nullopt;
          ranges.push_back(range);
          break;
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // "bytes=," drops nothing, so it returns an empty list like an empty value.
  if (ranges.empty() && dropped) return std::nullopt;
  return ranges;
}

}  // namespace orvel_depot_lib::gfile
