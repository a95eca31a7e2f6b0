// Stored credentials: the key pairs of a store row and of the sync configuration, sealed at rest.
//
// A pair is sealed with AES-256-GCM-SIV under the main key and a nonce of 12 random bytes drawn for each
// new pair; the row keeps both sealed keys and the nonce as lowercase hex. A key argument that contains
// "***" is the masked form the store list shows and stands for "unchanged". Nothing here logs, and no
// error carries a key. Thread-safe: the state lives in the context's cells.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "app/catalog/context.h"
#include "app/error.h"
#include "app/gfile/object_storage/store_client.h"
#include "app/gfile/object_storage/store_parameter.h"

namespace orvel_depot_lib::settings {

inline constexpr std::size_t ROW_NONCE_BYTES = 12;

struct SealedCredentials {
  std::string nonce;       // 24 lowercase hex digits
  std::string access_key;  // hex of ciphertext and tag
  std::string secret_key;
};

struct PlainCredentials {
  std::string access_key;
  std::string secret_key;
};

// True for a key argument in the masked form of the store list (it contains "***").
bool is_masked_key(std::string_view key);

// Seals both keys under a fresh nonce. The main key's error (KeyDecryptError while locked),
// EncryptAccessKeyError or EncryptSecretKeyError; IOError when the random generator fails.
Result<SealedCredentials> seal_credentials(const AppContext& ctx, std::string_view access_key,
                                           std::string_view secret_key);

// Opens a sealed pair. The nonce is checked first (KeyDecryptError unless 12 bytes of hex), then the
// main key is fetched (its error), then both keys open (KeyDecryptError when one does not).
Result<PlainCredentials> open_credentials(const AppContext& ctx, std::string_view nonce_hex,
                                          std::string_view access_key_hex, std::string_view secret_key_hex);

// The connection data of a stored store with its keys opened, ready for an object operation.
Result<gfile::StoreAccess> open_store_keys(const AppContext& ctx, const gfile::StoreParameter& store);

}  // namespace orvel_depot_lib::settings
