// AssetScope: the local files the page may load through the asset protocol — regular files at any
// depth inside the data, local data and cache folders. A path is judged after canonicalisation, so a
// symbolic link that leads out of the folders is refused, and any ".." component is refused outright.
// Immutable after construction; safe to use from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace orvel_depot_lib::shell {

class AssetScope {
 public:
  AssetScope() = default;
  explicit AssetScope(std::vector<std::filesystem::path> folders);

  // The canonical path of the requested file when it is a regular file inside one of the folders.
  std::optional<std::filesystem::path> resolve(std::string_view requested) const;

 private:
  std::vector<std::filesystem::path> folders_;
};

}  // namespace orvel_depot_lib::shell
