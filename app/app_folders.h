// The application's six local folders and where they live on this system: the XDG base directories
// ($XDG_DATA_HOME, $XDG_CACHE_HOME, $XDG_CONFIG_HOME, falling back to the standard folders below $HOME)
// with the application identifier as subfolder, or — when ORVEL_DEPOT_HOME is set — all of them inside
// that one folder. A folder that cannot be resolved becomes "./". Pure functions over the environment
// they are given; safe from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvel_depot_lib {

inline constexpr std::string_view APP_IDENTIFIER = "com.orvel.depot";
inline constexpr std::string_view HOME_OVERRIDE_VARIABLE = "ORVEL_DEPOT_HOME";

struct AppFolders {
  std::string local_data_dir;  // the log folder is below it
  std::string cache_dir;       // holds "upload" and "download"
  std::string log_dir;
  std::string data_dir;  // "index.db" and "database/data.db"
  std::string config_dir;
  std::string download_dir;  // the root of downloaded copies
};

// Reads one environment variable; nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
std::optional<std::string> process_env(std::string_view name);

// Resolves the six folders, in the order local data, cache, log, data, config, download.
AppFolders resolve_app_folders(const EnvLookup& env = process_env);

// Creates the folders with their missing parents, and "upload" and "download" inside the cache folder
// right after it; failures are ignored (whatever needs a missing folder fails on its own later).
void create_app_folders(const AppFolders& folders);

// The user's home folder, or "" when it is not known.
std::string home_folder(const EnvLookup& env = process_env);

}  // namespace orvel_depot_lib
