// The store check: proves that a store accepts writes with the given credentials before it is saved.
//
// verify_store writes an empty test object below the user code with put_object, deletes it again and
// removes the empty local file it was sent from. Several checks may run at once: each has its own test
// name (a new ULID followed by "_tmp").
#pragma once

#include <filesystem>

#include "app/error.h"
#include "app/gfile/object_storage/object_operations.h"

namespace orvel_depot_lib::gfile {

// True when the test upload succeeded, false when it failed for any reason (logged, a refusal with the
// store's own status and error code); an error only when the check cannot start (the test file cannot be
// created in `upload_dir`). A failed deletion of the test object or of the local file is logged and does
// not change the verdict. The test file never outlives the call.
Result<bool> verify_store(const StoreAccess& store, const ObjectKeys& keys, const std::filesystem::path& upload_dir,
                          const ProgressSink& progress);

}  // namespace orvel_depot_lib::gfile
