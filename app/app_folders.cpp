/*
 * Turns an environment lookup into the application's folder paths and, as a separate step, makes
 * those folders on disk. Resolving creates nothing, so a caller resolves first and hands the
 * result to the creating function. Both ways of resolving fill the same four optional bases; the
 * log and download paths are then derived from two of them, so a missing base also leaves its
 * derived path unresolved.
 */
#include "app/app_folders.h"

#include <cstdlib>
#include <filesystem>

namespace orvel_depot_lib {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view UNRESOLVED = "./";

// A variable that is set but empty counts as unset, so it falls through to the next choice.
std::optional<std::string> non_empty(const EnvLookup& env, std::string_view name) {
  auto value = env(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// An XDG base folder: the variable when it holds an absolute path (relative ones are invalid by the
// XDG rules and ignored), else the default below the home folder.
std::optional<fs::path> xdg_base(const EnvLookup& env, std::string_view variable, std::string_view fallback) {
  if (auto value = non_empty(env, variable); value && fs::path(*value).is_absolute()) return fs::path(*value);
  if (auto home = non_empty(env, "HOME")) return fs::path(*home) / fallback;
  return std::nullopt;
}

std::string text_or_unresolved(const std::optional<fs::path>& path) {
  return path ? path->string() : std::string(UNRESOLVED);
}

void create(const std::string& folder) {
  // The error_code overload reports through its argument, where the other one would throw on a
  // filesystem failure.
  std::error_code ignored;
  fs::create_directories(folder, ignored);
}

}  // namespace

std::optional<std::string> process_env(std::string_view name) {
  // getenv needs a terminated string, which a string_view does not promise, hence the copy.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string home_folder(const EnvLookup& env) { return non_empty(env, "HOME").value_or(""); }

AppFolders resolve_app_folders(const EnvLookup& env) {
  const fs::path id(APP_IDENTIFIER);
  std::optional<fs::path> local_data, cache, data, config;
  if (auto home = non_empty(env, HOME_OVERRIDE_VARIABLE)) {
    std::error_code ec;
    fs::path root = fs::absolute(*home, ec);
    // If the current directory cannot be read, the override is used as given, even when relative.
    if (ec) root = *home;
    local_data = root / "local";
    cache = root / "cache";
    data = root / "data";
    config = root / "config";
  } else {
    const auto in = [&](std::string_view variable, std::string_view fallback) -> std::optional<fs::path> {
      auto base = xdg_base(env, variable, fallback);
      if (!base) return std::nullopt;
      // With HOME=/home/u and no XDG_CACHE_HOME, the cache becomes /home/u/.cache/com.orvel.depot.
      return *base / id;
    };
    local_data = in("XDG_DATA_HOME", ".local/share");
    cache = in("XDG_CACHE_HOME", ".cache");
    data = in("XDG_DATA_HOME", ".local/share");
    config = in("XDG_CONFIG_HOME", ".config");
  }
  AppFolders f;
  f.local_data_dir = text_or_unresolved(local_data);
  f.cache_dir = text_or_unresolved(cache);
  f.log_dir = local_data ? (*local_data / "logs").string() : std::string(UNRESOLVED);
  f.data_dir = text_or_unresolved(data);
  f.config_dir = text_or_unresolved(config);
  // The identifier is appended to the data folder, which without the override already ends in it:
  // /home/u/.local/share/com.orvel.depot/com.orvel.depot.
  f.download_dir = data ? (*data / id).string() : std::string(UNRESOLVED);
  return f;
}

void create_app_folders(const AppFolders& f) {
  create(f.local_data_dir);
  create(f.cache_dir);
  create((fs::path(f.cache_dir) / "upload").string());
  create((fs::path(f.cache_dir) / "download").string());
  create(f.log_dir);
  create(f.data_dir);
  create(f.config_dir);
  create(f.download_dir);
}

}  // namespace orvel_depot_lib
