/*
 * Derives where downloaded objects and their decrypted forms lie on disk, and tells whether a
 * local copy is newer than a catalog time. An id has to pass check_path_id before chunk_folder
 * turns it into a path. The two chunk name builders check nothing, so the name given to them must
 * already have been validated.
 */
#include "app/gfile/download/local_paths.h"

#include <sys/stat.h>

#include "app/gfile/service/folder_listing.h"
#include "app/gfile/service/local_path.h"
#include "core/model/validate_rule.h"
#include "platform/log/log.h"

namespace orvel_depot_lib::gfile {

Result<void> check_path_id(std::string_view id) {
  if (!validate_rule::is_path_id(id)) return AppError(AppErrorKind::InvalidParameter);
  return {};
}

Result<std::filesystem::path> local_data_folder(const AppContext& ctx) {
  const std::string* dir = ctx.local_data_dir.get();
  // An empty setting counts as unset, since as a path it would make everything joined to it
  // relative to the working directory.
  if (dir == nullptr || dir->empty()) return AppError::io("the local folders are not set yet");
  return std::filesystem::path(*dir);
}

Result<std::filesystem::path> chunk_folder(const AppContext& ctx, std::string_view name) {
  if (auto ok = check_path_id(name); !ok) return ok.error();
  return get_download_path(ctx, name);
}

Result<std::filesystem::path> catalog_path_below(AppContext& ctx, const std::filesystem::path& base,
                                                 std::string_view file_id) {
  auto relative = build_folder_path(ctx, file_id);
  if (!relative) return relative.error();
  return join_inside(base, *relative);
}

std::string encrypted_chunk_name(std::string_view name, std::uint64_t index) {
  return std::string(name) + "_" + std::to_string(index) + ".enc";
}

std::string decrypted_chunk_name(std::string_view name, std::uint64_t index) {
  return std::string(name) + "_" + std::to_string(index) + ".dat";
}

std::optional<std::uint64_t> modified_millis(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  // The nanosecond part is rounded down: 5 s and 1,999,999 ns give 5001. The sign test above keeps
  // a negative time from wrapping into a huge one.
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

bool check_file_exists(const std::filesystem::path& path, std::uint64_t mtime) {
  const auto modified = modified_millis(path);
  // A tie counts as stale: a file modified at 5001 does not pass for an mtime of 5001.
  return modified && *modified > mtime;
}

}  // namespace orvel_depot_lib::gfile
