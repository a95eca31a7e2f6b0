// UTF-8 steps for the JSON writer and reader: how long the sequence at a position is, or how much of
// it a writer replaces by U+FFFD; and encoding a code point. (Whole-text checks: core/utf8.h.)
//
// Pure functions over byte strings; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvel_depot_lib::serial {

// One step over `text` at byte `pos` (pos < text.size()): the length of the well-formed sequence that
// starts there, or, when none does, the length of its maximal ill-formed prefix (at least 1), which a
// writer replaces by one U+FFFD.
struct Utf8Step {
  std::size_t length;
  bool valid;
};
Utf8Step utf8_step(std::string_view text, std::size_t pos);

// Appends the UTF-8 encoding of a code point at most U+10FFFF.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace orvel_depot_lib::serial
