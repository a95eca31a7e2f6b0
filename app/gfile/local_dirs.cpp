/*
 * Joins folder names onto the context's cache folder and touches no disk, so create_thumbnail
 * creates the upload folder itself before writing there.
 */
#include "app/gfile/local_dirs.h"

namespace orvel_depot_lib::gfile {

Result<std::filesystem::path> get_upload_dir(const AppContext& ctx) {
  const std::string* cache = ctx.cache_dir.get();
  // An unset cell yields null, which must not reach the dereference below.
  if (cache == nullptr) return AppError::io("the local folders are not set yet");
  return std::filesystem::path(*cache) / "upload";
}

Result<std::filesystem::path> get_download_dir(const AppContext& ctx) {
  const std::string* cache = ctx.cache_dir.get();
  if (cache == nullptr) return AppError::io("the local folders are not set yet");
  return std::filesystem::path(*cache) / "download";
}

}  // namespace orvel_depot_lib::gfile
