// crypt_util: password hashing, key derivation and sealing of values with AES-256-GCM-SIV.
//
// Key material is any non-empty byte string; a nonce is exactly 12 bytes; associated data is always
// empty. The plain functions keep no state: every call derives its key again. Callers that seal or
// open many values under one key keep a GcmSivKey from keyed_cipher instead. Everything here may run
// on any thread at once. Nothing here logs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/crypt_error.h"
#include "core/error_source.h"
#include "core/expected.h"
#include "core/gcm_siv.h"

namespace orvel_depot_lib::crypt_util {

// The 32-byte cipher key of `key_material` M (length n): for n >= 17, M repeated (key[i] = M[i mod n]);
// for 1 <= n <= 16, the lower-case hex text H of M repeated (key[i] = H[i mod 2n]). None for n = 0.
std::optional<CipherKey> derive_key(ByteView key_material);
// A reusable cipher keyed with derive_key(key_material), made for `usual_nonce` when one is given (see
// GcmSivKey); none for empty key material.
std::optional<GcmSivKey> keyed_cipher(ByteView key_material, ByteView usual_nonce = {});

// The password check value: lower-case hex of the Argon2id PHC string (v=19, m=19456, t=2, p=1,
// 32-byte hash) of `password`, salted with the base64 decoding of `salt` (4 to 64 characters of
// unpadded standard base64). 194 characters for a 22-character salt. The password buffer is wiped.
Expected<std::string, CryptError> hash_password(std::string password, std::string_view salt);
// The outcome of checking a password against a stored PHC string.
enum class PasswordCheck : std::uint8_t {
  Match,
  Mismatch,  // a well-formed string the password does not verify against, or a failed verification
  NotPhc,    // the text is not an Argon2 PHC string
};
// Verifies `password` against `phc` with the Argon2 variant, version, parameters and salt the string
// itself names. The password buffer is wiped.
PasswordCheck verify_password(std::string password, std::string_view phc);
// The 32-byte main key: raw Argon2id (same parameters) of `password`, salted with the bytes of
// `salt_text` as they stand. The salt is never decoded here: decoding it would make the main key
// equal the hash inside the password check value. The password buffer is wiped.
Expected<Bytes, CryptError> derive_main_key(std::string password, std::string_view salt_text);

// Seals `plaintext` and returns the lower-case hex of ciphertext + tag; EncryptError on failure.
Expected<std::string, CryptError> encrypt_to_hex(ByteView nonce, ByteView key_material, ByteView plaintext);
// Seals `plaintext` and returns ciphertext + tag; EncryptError on failure.
Expected<Bytes, CryptError> encrypt_bytes(ByteView nonce, ByteView key_material, ByteView plaintext);
// Opens a hex sealed value as text: DecryptHexDecodeError for bad hex (checked first), DecryptError
// when it does not open or the opened bytes are not UTF-8.
Expected<std::string, CryptError> decrypt_hex_to_string(ByteView nonce, ByteView key_material,
                                                        std::string_view sealed_hex);
// Opens a hex sealed value: DecryptHexDecodeError for bad hex, DecryptError when it does not open.
Expected<Bytes, CryptError> decrypt_hex_to_bytes(ByteView nonce, ByteView key_material,
                                                 std::string_view sealed_hex);
// Opens ciphertext + tag; DecryptError when it does not open.
Expected<Bytes, CryptError> decrypt_bytes(ByteView nonce, ByteView key_material, ByteView sealed);

// Writes "error: <text>\n" to standard error for an error and then for each cause down its source
// chain. Write failures are ignored.
void print_error_chain(std::string_view text, const ErrorSource* source);

}  // namespace orvel_depot_lib::crypt_util
