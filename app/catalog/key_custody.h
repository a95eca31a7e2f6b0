// Key custody: the main secret key, which the context keeps only in sealed form (AES-256-GCM-SIV under
// the per-run nonce and key material, which never leave memory), and the cached user code.
//
// Every user opens the sealed key when it needs it; the plain key is never cached, and every buffer
// that held it is wiped. Nothing here logs or reports a password, the key, its sealed form or the
// wrapping values. Thread-safe: the state lives in the context's set-once cells.
#pragma once

#include <string>

#include "app/catalog/context.h"
#include "app/error.h"
#include "app/gfile/object_storage/object_keys.h"
#include "core/bytes.h"
#include "core/gcm_siv.h"

namespace orvel_depot_lib {

// True while the main key is locked (the context's main_secret_key is empty).
bool is_main_secret_key_missing(const AppContext& ctx);
// The same test on the process-wide context.
bool is_main_secret_key_missing();

// The 12 bytes of nonce_hex; SettingNotExistsError before the context initialisation made them.
Result<Bytes> get_nonce(const AppContext& ctx);
// The 16 bytes of key_material_hex; SettingNotExistsError before the context initialisation made them.
Result<Bytes> get_key_material(const AppContext& ctx);

// The 32-byte main key, opened from its sealed form (wiped when the returned key goes away).
// KeyDecryptError while locked or when the sealed form does not open.
Result<crypt_util::CipherKey> get_main_secret_key(const AppContext& ctx);
Result<crypt_util::CipherKey> get_main_secret_key();

// Derives the main key from `password` salted with the characters of `salt` (Argon2id), seals it
// under the per-run values and offers it to the context; a key already held stays (still success).
// Both texts are wiped before returning. Errors: EncryptMainSecretKeyError when the derivation refuses
// its input, SettingNotExistsError before initialisation, KeyDecryptError when sealing fails.
Result<void> set_main_secret_key(AppContext& ctx, std::string password, std::string salt);
// Seals an already derived main key (32 bytes from crypt_util::derive_main_key) and offers it to the
// context, as set_main_secret_key does after its derivation. `key` is wiped before returning.
Result<void> store_main_secret_key(AppContext& ctx, Bytes key);

// Locks the context again: empties the main key, the column nonce and the cached user code, and raises
// the key generation so that every cipher keyed from them is dropped, and wipes the context's column
// cipher cache (its keyed cipher and the names it opened) and the name order cache at once. Only the undoing of a failed
// first-run set-up does this, so that a retry unlocks with its own salt and code.
void reset_key_cells(AppContext& ctx);

// The number of changes of the key cells so far. A cache of anything keyed from them keeps the value it
// was made under and makes it afresh once this differs.
std::uint64_t key_generation(const AppContext& ctx);

// The user code of the base settings row, read once and then kept in the context. Db when the read
// fails; SettingNotExistsError without a settings row or without a user code in it.
Result<std::string> get_user_code(AppContext& ctx);
Result<std::string> get_user_code();
// Full object keys below the user code that get_user_code keeps in `ctx` (which must outlive them).
gfile::ObjectKeys object_keys_of(AppContext& ctx);

}  // namespace orvel_depot_lib
