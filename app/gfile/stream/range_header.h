// The Range header of a stream request, read against the file's total length.
//
// Grammar: an empty value is no range; otherwise "bytes=" (exactly so) and pieces separated by ",",
// each trimmed of blanks and tabs, empty ones skipped; a piece is "a-b", "a-" or "-n" with unsigned
// decimal numbers that fit in 64 bits. A piece starting at or past the end (or "-0") does not overlap
// and is dropped; "b < a", "-", a piece without "-" or a bad number make the whole value invalid; so
// does a value whose every piece was dropped, or one of more than MAX_RANGES ranges. Ranges keep the
// header's order, neither sorted nor merged; `last` is cut to the end of the file.
//
// Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace orvel_depot_lib::gfile {

inline constexpr std::size_t MAX_RANGES = 16;

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// The ranges of `value`, or none when it is invalid or unsatisfiable (an answer of 416).
std::optional<std::vector<ByteRange>> parse_range(std::string_view value, std::uint64_t total);

}  // namespace orvel_depot_lib::gfile
