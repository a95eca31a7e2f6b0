// The local working folders below the context's folders. The setup hook creates them at start-up.
//
// Reads set-once cells only; safe from any thread.
#pragma once

#include <filesystem>

#include "app/catalog/context.h"
#include "app/error.h"

namespace orvel_depot_lib::gfile {

// "upload" in the cache folder: chunk files on their way to the store, and the store check's test file.
// IOError before the context initialisation has set the folders.
Result<std::filesystem::path> get_upload_dir(const AppContext& ctx);

// "download" in the cache folder: the working folders of fetches and the stream cache, one per name.
// IOError before the context initialisation has set the folders.
Result<std::filesystem::path> get_download_dir(const AppContext& ctx);

}  // namespace orvel_depot_lib::gfile
