// The object stores the user brought: the store check against the real store, the new store row, the
// masked store list and the change of a row. Keys are stored only sealed (credentials.h) and never
// logged; the list shows a few characters of the sealed text.
//
// Blocking (catalog statements, store requests, one sync query at set-up); run from a command's task.
// Any number of calls may run at once; none takes a lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/catalog/context.h"
#include "app/error.h"
#include "app/serial/settings_rows.h"
#include "core/model/payload.h"

namespace orvel_depot_lib::settings {

// Whether the store accepts a write with the payload's credentials: an empty test object below the user
// code, deleted again (the store check of the object storage client). True when the write succeeded,
// false when it failed for any reason; an error when the check cannot start (IOError for the test file,
// the main key's error while locked), and then nothing is sent.
Result<bool> verify_store(AppContext& ctx, const model::StoreInfoPayload& store);

// Inserts the row of a new store and yields its id. With a set-up payload whose three sync values are
// all given, the id is that of the first store the sync server already holds (a new ULID when it has
// none), and the server's error ends the call before anything is written. Errors: the main key's,
// EncryptAccessKeyError, EncryptSecretKeyError, SaveStoreInfoDBError.
Result<std::string> insert_store_info(AppContext& ctx, const model::SetupPayload* setup,
                                      const model::StoreInfoPayload& store);

// Every store, in the order of the rows, with masked keys. Db when the read fails; StoreNotExistsError
// when there is no store. A row that cannot be shown (a missing column) is left out.
Result<std::vector<serial::StoreInfoResponse>> query_store_info(AppContext& ctx);

// Writes the payload into the store row `id` (type, name, region, bucket, endpoint, mtime = now) and,
// unless the keys are masked, both keys sealed under a new nonce. A row that no longer exists is left
// alone (success). Exactly one masked key is StoreInfoInvalid: a masked text is never stored as a key
// and a new key is never dropped. Db when a statement fails; sealing fails as seal_credentials does.
Result<void> update_store_info(AppContext& ctx, std::string_view id, const model::StoreInfoPayload& store);

}  // namespace orvel_depot_lib::settings
