/*
 * Turns catalog names into path components and joins them below a base folder, checking the result
 * by text alone.
 */
#include "app/gfile/service/local_path.h"

#include <algorithm>

namespace orvel_depot_lib::gfile {

std::string local_name_component(std::string_view name) {
  // These hold no separator to replace, yet "." would vanish on normalising and ".." would climb a
  // folder.
  if (name.empty() || name == "." || name == "..") return "_";
  std::string out(name);
  std::ranges::replace_if(out, [](char c) { return c == '/' || c == '\\' || c == '\0'; }, '_');
  return out;
}

std::filesystem::path local_relative_path(const std::vector<std::string>& names_top_first) {
  std::filesystem::path out;
  for (const std::string& name : names_top_first) out /= local_name_component(name);
  return out;
}

Result<std::filesystem::path> join_inside(const std::filesystem::path& base, const std::filesystem::path& relative) {
  // Joining an absolute path with "/" would discard the base.
  if (relative.empty() || relative.is_absolute() || relative.has_root_name()) {
    return AppError(AppErrorKind::InvalidParameter);
  }
  const std::filesystem::path root = base.lexically_normal();
  const std::filesystem::path joined = (root / relative).lexically_normal();
  // Inside means: every component of the root, then at least one more that is not "..".
  auto r = root.begin();
  auto j = joined.begin();
  for (; r != root.end(); ++r, ++j) {
    // "/data/" iterates as "/", "data", "", while the joined path has its next name in place of
    // "".
    if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator of the root
    if (j == joined.end() || *r != *j) return AppError(AppErrorKind::InvalidParameter);
  }
  // Base "/data" with "a/.." normalises to "/data/", whose leftover component is empty, so it is
  // refused.
  if (j == joined.end() || *j == ".." || j->empty()) return AppError(AppErrorKind::InvalidParameter);
  return joined;
}

}  // namespace orvel_depot_lib::gfile
