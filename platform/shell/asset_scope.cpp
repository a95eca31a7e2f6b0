/*
 * Decides which local files may be served: folders are canonicalised at construction, and a
 * requested path is canonicalised and compared with them component by component. The comparison is
 * purely textual, so both sides need that form.
 */
#include "platform/shell/asset_scope.h"

#include <algorithm>

namespace orvel_depot_lib::shell {
namespace fs = std::filesystem;

namespace {

bool is_inside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // the trailing "" of a folder written with a final "/"
    // Comparing whole components keeps "/data/app2/x" out of "/data/app", which a string prefix
    // test would let in.
    if (p == path.end() || *p != *f) return false;
  }
  return p != path.end();  // strictly below the folder, never the folder itself
}

}  // namespace

AssetScope::AssetScope(std::vector<fs::path> folders) {
  for (auto& folder : folders) {
    std::error_code ec;
    // The weak form accepts a folder that does not exist yet; one that fails or stays relative is
    // dropped silently.
    fs::path canonical = fs::weakly_canonical(folder, ec);
    if (!ec && canonical.is_absolute()) folders_.push_back(canonical.lexically_normal());
  }
}

std::optional<fs::path> AssetScope::resolve(std::string_view requested) const {
  if (requested.find('\0') != std::string_view::npos) return std::nullopt;
  const fs::path path(requested);
  if (!path.is_absolute()) return std::nullopt;
  // Checked before canonicalisation, which would resolve these components away.
  if (std::any_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; })) {
    return std::nullopt;
  }
  std::error_code ec;
  const fs::path canonical = fs::canonical(path, ec);
  if (ec || !fs::is_regular_file(canonical, ec) || ec) return std::nullopt;
  for (const auto& folder : folders_) {
    if (is_inside(canonical, folder)) return canonical;
  }
  return std::nullopt;
}

}  // namespace orvel_depot_lib::shell
