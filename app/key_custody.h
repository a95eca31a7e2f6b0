// Key custody: the main secret key, which the context keeps only in sealed form (AES-256-GCM-SIV under
// the per-run nonce and key material, which never leave memory), and the cached user code.
//
// Every user opens the sealed key when it needs it; the plain key is never cached and its buffers are
// wiped after use. Nothing here logs or reports a password, the key, its sealed form or the wrapping
// values. Thread-safe: the state lives in the context's set-once cells.
#pragma once

#include "app/context.h"

namespace orvel_depot_lib {

// True while the main key is locked (the context's main_secret_key is empty).
bool is_main_secret_key_missing(const AppContext& ctx);
// The same test on the process-wide context.
bool is_main_secret_key_missing();

}  // namespace orvel_depot_lib
