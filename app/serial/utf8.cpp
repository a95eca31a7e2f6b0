/*
 * Steps through UTF-8 text one sequence at a time, with the lead byte fixing how many bytes must
 * follow, and encodes single code points by splitting them into six-bit groups.
 */
#include "app/serial/utf8.h"

#include <cstdint>

namespace orvel_depot_lib::serial {

namespace {

bool in(std::uint8_t b, std::uint8_t lo, std::uint8_t hi) { return b >= lo && b <= hi; }

}  // namespace

Utf8Step utf8_step(std::string_view text, std::size_t pos) {
  const auto b0 = static_cast<std::uint8_t>(text[pos]);
  if (b0 < 0x80) return {1, true};
  // The allowed range of the second byte depends on the lead byte (it rules out overlongs, surrogates
  // and code points above U+10FFFF); every later byte is 80..BF.
  std::size_t need = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (in(b0, 0xC2, 0xDF)) {
    need = 1;
  } else if (b0 == 0xE0) {
    need = 2, lo = 0xA0;
  } else if (in(b0, 0xE1, 0xEC) || in(b0, 0xEE, 0xEF)) {
    need = 2;
  } else if (b0 == 0xED) {
    need = 2, hi = 0x9F;
  } else if (b0 == 0xF0) {
    need = 3, lo = 0x90;
  } else if (in(b0, 0xF1, 0xF3)) {
    need = 3;
  } else if (b0 == 0xF4) {
    need = 3, hi = 0x8F;
  } else {
    return {1, false};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // On failure k counts the bytes accepted so far, leaving the offending byte to start the next
    // step: E2 82 41 yields length 2, and 41 is then read by itself. Text that ends early is
    // measured the same way.
    if (pos + k >= text.size()) return {k, false};
    const auto b = static_cast<std::uint8_t>(text[pos + k]);
    if (!(k == 1 ? in(b, lo, hi) : in(b, 0x80, 0xBF))) return {k, false};
  }
  return {need + 1, true};
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // The lead byte takes the top four bits and two continuation bytes take six each: U+20AC
    // becomes E2 82 AC.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace orvel_depot_lib::serial
