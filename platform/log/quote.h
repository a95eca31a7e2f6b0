// Quoting text from outside the program in log records.
//
// A reply body, a name or a header that a peer sent may be of any size; a record quotes it through
// quoted(), so a peer can never grow the log by more than a few KiB per failed exchange. Thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvel_depot_lib::log {

// The most bytes of one outside text that a record quotes.
inline constexpr std::size_t QUOTED_MAX_BYTES = 1024;

// `outside` as a record quotes it: whole when it is at most QUOTED_MAX_BYTES long, otherwise its first
// QUOTED_MAX_BYTES at most (not ending inside a UTF-8 sequence) followed by "... (<n> bytes)", n being
// its full length.
std::string quoted(std::string_view outside);

}  // namespace orvel_depot_lib::log
