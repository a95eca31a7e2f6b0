// Opening one stored byte value outside a statement, exactly as the column cipher opens the byte values
// of selected rows: AES-256-GCM-SIV under the main key and the first 12 bytes of the decoded column
// nonce. For reads whose statement the cipher leaves alone (the search words' DISTINCT read).
//
// Reads the context's cells afresh on every call; thread-safe.
#pragma once

#include "app/catalog/context.h"
#include "app/error.h"
#include "core/bytes.h"

namespace orvel_depot_lib::gfile {

// The opened bytes; KeyDecryptError while the key is locked or when the value does not open.
Result<Bytes> open_column_value(const AppContext& ctx, ByteView stored);

}  // namespace orvel_depot_lib::gfile
