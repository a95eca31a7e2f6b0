/*
 * Appends JSON text to the caller's string, leaving what it already holds. Strings are scanned for
 * bytes that need an escape or a replacement, and the stretches between them are copied whole.
 * Byte arrays go through the unsigned integer writer.
 */
#include "app/serial/json_writer.h"

#include <charconv>

#include "app/serial/utf8.h"

namespace orvel_depot_lib::serial {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// The escape of a byte below U+0020 or of '"' and '\'; empty for a byte written as it is.
std::string_view short_escape(unsigned char c) {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\f': return "\\f";
    case '\r': return "\\r";
    default: return {};
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const Utf8Step step = utf8_step(text, i);
      if (step.valid) {
        // A valid sequence stays in the pending run and is copied with it later.
        i += step.length;
        continue;
      }
      out.append(text.substr(run, i - run));
      out += REPLACEMENT;
      i += step.length;
      run = i;
      continue;
    }
    out.append(text.substr(run, i - run));
    if (auto esc = short_escape(c); !esc.empty()) {
      out += esc;
    } else {
      out += "\\u00";
      // Only bytes below 0x20 get here, so two digits suffice: 0x1F ends in "1f".
      out += HEX[c >> 4];
      out += HEX[c & 0xF];
    }
    run = ++i;
  }
  // Copies what follows the last special byte, or the whole text when there was none.
  out.append(text.substr(run));
  out += '"';
}

void append_json_integer(std::string& out, std::int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars can't run out of
  // room.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

void append_json_unsigned(std::string& out, std::uint64_t value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

void append_json_bytes(std::string& out, ByteView bytes) {
  out += '[';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ',';
    append_json_unsigned(out, bytes[i]);
  }
  out += ']';
}

}  // namespace orvel_depot_lib::serial
