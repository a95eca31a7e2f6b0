#include "core/crypt_util.h"

#include <argon2.h>
#include <sodium.h>

#include <cstdint>
#include <cstdio>
#include <span>

#include "core/encoding.h"
#include "core/large_memory.h"
#include "core/utf8.h"

namespace orvel_depot_lib::crypt_util {
namespace {

constexpr std::uint32_t ARGON2_M_COST = 19456;  // KiB
constexpr std::uint32_t ARGON2_T_COST = 2;
constexpr std::uint32_t ARGON2_LANES = 1;
constexpr std::size_t ARGON2_HASH_LEN = 32;
constexpr std::size_t SALT_TEXT_MIN = 4;
constexpr std::size_t SALT_TEXT_MAX = 64;

// Wipes a secret text when the scope ends, whichever way it ends.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& s) : s_(s) {}
  ~WipeOnExit() { sodium_memzero(s_.data(), s_.size()); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::string& s_;
};

// Argon2id's working memory (19 MiB a run) comes from memory of its own, on huge pages where the
// system offers them: on ordinary pages a run in a fresh process takes five thousand page faults, which
// on a virtual machine cost more than the hashing itself (measured here: 100–150 ms a run against
// 50–90 ms). The library wipes the memory before it hands it back.
int map_working_memory(std::uint8_t** memory, std::size_t bytes) {
  void* at = large_memory::map(bytes);
  if (at == nullptr) return ARGON2_MEMORY_ALLOCATION_ERROR;
  *memory = static_cast<std::uint8_t*>(at);
  return ARGON2_OK;
}

void unmap_working_memory(std::uint8_t* memory, std::size_t bytes) {
  large_memory::unmap(memory, bytes);
}

// Argon2id with this system's costs over `password` and `salt` into `out`, on memory of its own.
int argon2id_raw(std::string_view password, ByteView salt, std::span<std::uint8_t> out) {
  argon2_context context{};
  context.out = out.data();
  context.outlen = static_cast<std::uint32_t>(out.size());
  context.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(password.data()));
  context.pwdlen = static_cast<std::uint32_t>(password.size());
  context.salt = const_cast<std::uint8_t*>(salt.data());
  context.saltlen = static_cast<std::uint32_t>(salt.size());
  context.t_cost = ARGON2_T_COST;
  context.m_cost = ARGON2_M_COST;
  context.lanes = ARGON2_LANES;
  context.threads = ARGON2_LANES;
  context.allocate_cbk = map_working_memory;
  context.free_cbk = unmap_working_memory;
  context.flags = ARGON2_DEFAULT_FLAGS;
  context.version = ARGON2_VERSION_13;
  return argon2id_ctx(&context);
}

// The check values hash_password writes all begin so; only these are checked on memory of our own.
constexpr std::string_view OWN_PHC_PREFIX = "$argon2id$v=19$m=19456,t=2,p=1$";

// Checks `password` against a check value of the form hash_password writes, with its salt and hash in
// canonical unpadded base64; none for any other text, which argon2_verify then reads as it would.
std::optional<PasswordCheck> verify_own_form(const std::string& password, std::string_view phc) {
  if (!phc.starts_with(OWN_PHC_PREFIX)) return std::nullopt;
  const std::string_view rest = phc.substr(OWN_PHC_PREFIX.size());
  const std::size_t cut = rest.find('$');
  if (cut == std::string_view::npos) return std::nullopt;
  // Only the one text each byte string has: any other is left to the library's own reading.
  const auto decoded = [](std::string_view text) -> std::optional<Bytes> {
    auto bytes = base64_decode(text);
    if (!bytes || base64_encode(*bytes) != text) return std::nullopt;
    return std::move(*bytes);
  };
  auto salt = decoded(rest.substr(0, cut));
  auto hash = decoded(rest.substr(cut + 1));
  if (!salt || !hash) return std::nullopt;
  Bytes computed(hash->size());
  if (argon2id_raw(password, *salt, computed) != ARGON2_OK) return std::nullopt;
  const bool same = sodium_memcmp(computed.data(), hash->data(), hash->size()) == 0;
  sodium_memzero(computed.data(), computed.size());
  return same ? PasswordCheck::Match : PasswordCheck::Mismatch;
}

}  // namespace

std::optional<CipherKey> derive_key(ByteView key_material) {
  const std::size_t n = key_material.size();
  if (n == 0) return std::nullopt;
  CipherKey key;
  if (n >= 17) {
    for (std::size_t i = 0; i < KEY_LEN; ++i) key.bytes[i] = key_material[i % n];
  } else {
    std::string hex = hex_encode(key_material);
    WipeOnExit wipe(hex);
    for (std::size_t i = 0; i < KEY_LEN; ++i) key.bytes[i] = static_cast<std::uint8_t>(hex[i % hex.size()]);
  }
  return key;
}

std::optional<GcmSivKey> keyed_cipher(ByteView key_material, ByteView usual_nonce) {
  auto key = derive_key(key_material);
  if (!key) return std::nullopt;
  return GcmSivKey(*key, usual_nonce);
}

Expected<std::string, CryptError> hash_password(std::string password, std::string_view salt) {
  WipeOnExit wipe(password);
  if (salt.size() < SALT_TEXT_MIN || salt.size() > SALT_TEXT_MAX) return CryptError::PasswordHashError;
  auto salt_bytes = base64_decode(salt);
  if (!salt_bytes) return CryptError::PasswordHashError;
  const std::size_t encoded_len =
      argon2_encodedlen(ARGON2_T_COST, ARGON2_M_COST, ARGON2_LANES,
                        static_cast<std::uint32_t>(salt_bytes->size()), ARGON2_HASH_LEN, Argon2_id);
  std::string encoded(encoded_len, '\0');
  if (argon2id_hash_encoded(ARGON2_T_COST, ARGON2_M_COST, ARGON2_LANES, password.data(), password.size(),
                            salt_bytes->data(), salt_bytes->size(), ARGON2_HASH_LEN, encoded.data(),
                            encoded.size()) != ARGON2_OK) {
    return CryptError::PasswordHashError;
  }
  encoded.resize(std::char_traits<char>::length(encoded.c_str()));
  return hex_encode(as_bytes(encoded));
}

PasswordCheck verify_password(std::string password, std::string_view phc) {
  WipeOnExit wipe(password);
  // The variant is the string's first field; argon2_verify needs it named.
  static constexpr std::pair<std::string_view, argon2_type> VARIANTS[] = {
      {"$argon2id$", Argon2_id}, {"$argon2i$", Argon2_i}, {"$argon2d$", Argon2_d}};
  const argon2_type* type = nullptr;
  for (const auto& [prefix, t] : VARIANTS) {
    if (phc.starts_with(prefix)) type = &t;
  }
  if (type == nullptr || phc.find('\0') != std::string_view::npos) return PasswordCheck::NotPhc;
  if (auto checked = verify_own_form(password, phc)) return *checked;
  const std::string encoded(phc);
  switch (argon2_verify(encoded.c_str(), password.data(), password.size(), *type)) {
    case ARGON2_OK:
      return PasswordCheck::Match;
    case ARGON2_DECODING_FAIL:
    case ARGON2_DECODING_LENGTH_FAIL:
      return PasswordCheck::NotPhc;
    default:
      return PasswordCheck::Mismatch;
  }
}

Expected<Bytes, CryptError> derive_main_key(std::string password, std::string_view salt_text) {
  WipeOnExit wipe(password);
  Bytes key(ARGON2_HASH_LEN);
  if (argon2id_raw(password, as_bytes(salt_text), key) != ARGON2_OK) return CryptError::PasswordHashError;
  return key;
}

Expected<Bytes, CryptError> encrypt_bytes(ByteView nonce, ByteView key_material, ByteView plaintext) {
  auto cipher = keyed_cipher(key_material);
  if (!cipher) return CryptError::EncryptError;
  return cipher->seal(nonce, plaintext);
}

Expected<std::string, CryptError> encrypt_to_hex(ByteView nonce, ByteView key_material, ByteView plaintext) {
  auto sealed = encrypt_bytes(nonce, key_material, plaintext);
  if (!sealed) return sealed.error();
  return hex_encode(*sealed);
}

Expected<Bytes, CryptError> decrypt_bytes(ByteView nonce, ByteView key_material, ByteView sealed) {
  auto cipher = keyed_cipher(key_material);
  if (!cipher) return CryptError::DecryptError;
  return cipher->open(nonce, sealed);
}

Expected<Bytes, CryptError> decrypt_hex_to_bytes(ByteView nonce, ByteView key_material,
                                                 std::string_view sealed_hex) {
  auto sealed = hex_decode(sealed_hex);
  if (!sealed) return CryptError::DecryptHexDecodeError;
  return decrypt_bytes(nonce, key_material, *sealed);
}

Expected<std::string, CryptError> decrypt_hex_to_string(ByteView nonce, ByteView key_material,
                                                        std::string_view sealed_hex) {
  auto plain = decrypt_hex_to_bytes(nonce, key_material, sealed_hex);
  if (!plain) return plain.error();
  std::string text(as_text(*plain));
  sodium_memzero(plain->data(), plain->size());
  if (!utf8::is_valid(text)) {
    sodium_memzero(text.data(), text.size());
    return CryptError::DecryptError;
  }
  return text;
}

void print_error_chain(std::string_view text, const ErrorSource* source) {
  auto line = [](std::string_view t) {
    std::string s = "error: ";
    s += t;
    s += '\n';
    std::fwrite(s.data(), 1, s.size(), stderr);
  };
  line(text);
  for (const ErrorSource* s = source; s != nullptr; s = s->source.get()) line(s->text);
}

}  // namespace orvel_depot_lib::crypt_util
