// UTF-8 helpers: validating and decoding text into Unicode code points.
//
// Pure functions over borrowed text; safe to call from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace orvel_depot_lib::utf8 {

// Decodes the code point at the front of `text`, advancing it past the sequence; none when the front
// is not a well-formed sequence (overlong forms, surrogates and values above U+10FFFF are not).
std::optional<char32_t> next_code_point(std::string_view& text);

// True when the whole text is well-formed UTF-8.
bool is_valid(std::string_view text);

// The number of code points of well-formed text. For malformed text every byte that is not a
// continuation byte counts as one, so the result never exceeds the byte length.
std::size_t code_point_count(std::string_view text);

}  // namespace orvel_depot_lib::utf8
