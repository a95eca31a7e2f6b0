#include "core/digest_shim.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace orvel_depot_lib {

Digest32 sha256(ByteView data) {
  Digest32 out{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

Digest32 hmac_sha256(ByteView key, ByteView data) {
  Digest32 out{};
  unsigned int len = 0;
  // HMAC() accepts a null key pointer only with length 0; give it a valid one for empty keys.
  static const std::uint8_t EMPTY = 0;
  HMAC(EVP_sha256(), key.empty() ? &EMPTY : key.data(), static_cast<int>(key.size()), data.data(), data.size(),
       out.data(), &len);
  return out;
}

std::string to_hex_lower(ByteView data) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (std::uint8_t b : data) {
    out += DIGITS[b >> 4];
    out += DIGITS[b & 0x0f];
  }
  return out;
}

std::string sha256_hex(ByteView data) {
  const Digest32 d = sha256(data);
  return to_hex_lower(d);
}

}  // namespace orvel_depot_lib
