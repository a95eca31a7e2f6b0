/*
 * Converts byte strings to and from hex and unpadded base64, and undoes percent escapes. Hex and
 * percent decoding share one digit lookup, where -1 marks a non-digit; base64 is left to
 * libsodium. The hex and base64 decoders refuse a bad text whole, while percent decoding has no
 * failure result.
 */
#include "core/encoding.h"

#include <sodium.h>

namespace orvel_depot_lib {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string hex_encode(ByteView bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = DIGITS[bytes[i] >> 4];
    out[2 * i + 1] = DIGITS[bytes[i] & 0x0F];
  }
  return out;
}

Expected<Bytes, DecodeError> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return DecodeError::OddLength;
  Bytes out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = hex_value(text[2 * i]);
    const int lo = hex_value(text[2 * i + 1]);
    // Checked before the digits are combined, since -1 would spoil the byte; "4f" gives 4 << 4 |
    // 15 = 0x4f.
    if (hi < 0 || lo < 0) return DecodeError::InvalidCharacter;
    out[i] = static_cast<std::uint8_t>((hi << 4) | lo);
  }
  return out;
}

std::string percent_decode(std::string_view text, bool plus_as_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (plus_as_space && text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      // "%2F" gives 2 * 16 + 15 = 47, a slash. The result is not scanned again, so "%252F" becomes
      // "%2F".
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string base64_encode(ByteView bytes) {
  constexpr int VARIANT = sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), VARIANT), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), VARIANT);
  out.pop_back();  // the terminating NUL the encoder writes
  return out;
}

Expected<Bytes, DecodeError> base64_decode(std::string_view text) {
  // Four characters carry three bytes: 22 characters get room for 17 and decode to 16, and the
  // resize below drops the spare.
  Bytes out(text.size() * 3 / 4 + 1);
  std::size_t len = 0;
  // With no end pointer passed, libsodium fails on unread trailing characters instead of stopping
  // there.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0) {
    return DecodeError::InvalidCharacter;
  }
  out.resize(len);
  return out;
}

}  // namespace orvel_depot_lib
