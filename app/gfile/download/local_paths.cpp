#include "app/gfile/download/local_paths.h"

#include <sys/stat.h>

#include "core/model/validate_rule.h"
#include "platform/log/log.h"

namespace orvel_depot_lib::gfile {

Result<void> check_path_id(std::string_view id) {
  if (id == "." || id == ".." || !validate_rule::ID_PATTERN.is_match(id)) return AppError(AppErrorKind::InvalidParameter);
  return {};
}

Result<std::filesystem::path> local_data_folder(const AppContext& ctx) {
  const std::string* dir = ctx.local_data_dir.get();
  if (dir == nullptr || dir->empty()) return AppError::io("the local folders are not set yet");
  return std::filesystem::path(*dir);
}

Result<std::filesystem::path> get_download_path(const AppContext& ctx, std::string_view name) {
  if (auto ok = check_path_id(name); !ok) return ok.error();
  auto base = local_data_folder(ctx);
  if (!base) return base.error();
  return *base / "download" / std::string(name);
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
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

bool check_file_exists(const std::filesystem::path& path, std::uint64_t mtime) {
  const auto modified = modified_millis(path);
  return modified && *modified > mtime;
}

}  // namespace orvel_depot_lib::gfile

#include <set>
#include <vector>

#include "app/gfile/tables/file_info_table.h"

namespace orvel_depot_lib::gfile {
namespace {

std::string local_component(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return "_";
  std::string out(name);
  for (char& c : out) {
    if (c == '/' || c == '\\' || c == '\0') c = '_';
  }
  return out;
}

}  // namespace

Result<std::filesystem::path> catalog_path_below(AppContext& ctx, const std::filesystem::path& base,
                                                 std::string_view file_id) {
  std::vector<std::string> names;
  std::set<std::string> seen;
  std::string id(file_id);
  while (!seen.contains(id)) {
    seen.insert(id);
    auto row = FileInfoTable::select_by_id(ctx.db, id);
    if (!row) return row.error();
    if (!*row) break;
    auto name = try_name_string(**row);
    if (!name) return name.error();
    names.push_back(local_component(*name));
    if (!(*row)->pid || *(*row)->pid == "0") break;
    id = *(*row)->pid;
  }
  if (names.empty()) return AppError(AppErrorKind::InvalidParameter);
  std::filesystem::path joined = base;
  for (auto it = names.rbegin(); it != names.rend(); ++it) joined /= *it;
  const auto normal_base = base.lexically_normal();
  const auto normal = joined.lexically_normal();
  const auto rel = normal.lexically_relative(normal_base);
  if (rel.empty() || *rel.begin() == "..") return AppError(AppErrorKind::InvalidParameter);
  return normal;
}

bool check_local_file_exists(AppContext& ctx, std::string_view file_id) {
  const std::string* root = ctx.download_dir.get();
  auto path = root ? catalog_path_below(ctx, *root, file_id) : Result<std::filesystem::path>(AppError::io("no root"));
  if (!path) {
    log::error("orvel_depot_lib::gfile::service", "check_local_file_exists error, maybe database error");
    return false;
  }
  std::error_code ec;
  return std::filesystem::symlink_status(*path, ec).type() != std::filesystem::file_type::not_found && !ec;
}

}  // namespace orvel_depot_lib::gfile
