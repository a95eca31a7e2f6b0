/*
 * Resolves the application's folders from made-up environments and creates them on disk. The first
 * test is a table that feeds a map of variables through env_of into resolve_app_folders and
 * compares six paths. The second points ORVEL_DEPOT_HOME at a temporary folder, so
 * create_app_folders works only below it, and checks the result in the file system. Resolving
 * comes first in both, as creation takes the resolved paths as its input.
 */
#include "app/app_folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "tests/support/temp_dir.h"

namespace orvel_depot_lib {
namespace {

// The map is captured by value because the returned lookup outlives the parameter. A variable set
// to "" is returned as an empty string and a missing one as nullopt, so the cases can tell them
// apart.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(AppFolders, FollowTheXdgBaseFolders) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    AppFolders want;
  };
  // The expected paths are given by position: local data, cache, log, data, config, download. Logs
  // follow the local data folder, and the download folder repeats the application id below the
  // data folder. ORVEL_DEPOT_HOME wins over XDG_DATA_HOME. A folder without a base becomes "./" as
  // a whole, so the log folder is then "./" and not "./logs".
  for (const auto& c : {
           Case{"home only",
                {{"HOME", "/home/u"}},
                {"/home/u/.local/share/com.orvel.depot", "/home/u/.cache/com.orvel.depot",
                 "/home/u/.local/share/com.orvel.depot/logs", "/home/u/.local/share/com.orvel.depot",
                 "/home/u/.config/com.orvel.depot", "/home/u/.local/share/com.orvel.depot/com.orvel.depot"}},
           Case{"xdg folders",
                {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CACHE_HOME", "/c"}, {"XDG_CONFIG_HOME", "/f"}},
                {"/d/com.orvel.depot", "/c/com.orvel.depot", "/d/com.orvel.depot/logs", "/d/com.orvel.depot",
                 "/f/com.orvel.depot", "/d/com.orvel.depot/com.orvel.depot"}},
           Case{"relative xdg values are ignored",
                {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "rel"}, {"XDG_CACHE_HOME", ""}},
                {"/home/u/.local/share/com.orvel.depot", "/home/u/.cache/com.orvel.depot",
                 "/home/u/.local/share/com.orvel.depot/logs", "/home/u/.local/share/com.orvel.depot",
                 "/home/u/.config/com.orvel.depot", "/home/u/.local/share/com.orvel.depot/com.orvel.depot"}},
           Case{"one home for everything",
                {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/d"}, {"ORVEL_DEPOT_HOME", "/t/h"}},
                {"/t/h/local", "/t/h/cache", "/t/h/local/logs", "/t/h/data", "/t/h/config", "/t/h/data/com.orvel.depot"}},
           Case{"nothing resolves", {}, {"./", "./", "./", "./", "./", "./"}},
           Case{"only the data folder resolves",
                {{"XDG_DATA_HOME", "/d"}},
                {"/d/com.orvel.depot", "./", "/d/com.orvel.depot/logs", "/d/com.orvel.depot", "./",
                 "/d/com.orvel.depot/com.orvel.depot"}},
       }) {
    SCOPED_TRACE(c.what);
    const AppFolders got = resolve_app_folders(env_of(c.env));
    EXPECT_EQ(got.local_data_dir, c.want.local_data_dir);
    EXPECT_EQ(got.cache_dir, c.want.cache_dir);
    EXPECT_EQ(got.log_dir, c.want.log_dir);
    EXPECT_EQ(got.data_dir, c.want.data_dir);
    EXPECT_EQ(got.config_dir, c.want.config_dir);
    EXPECT_EQ(got.download_dir, c.want.download_dir);
  }
}

TEST(AppFolders, CreatesEveryFolderWithUploadAndDownloadInTheCache) {
  testing::TempDir home;
  const AppFolders f = resolve_app_folders(env_of({{"ORVEL_DEPOT_HOME", home.path().string()}}));
  create_app_folders(f);
  create_app_folders(f);  // folders that exist are used as they are
  // The upload and download folders inside the cache are not fields of AppFolders, so their paths
  // are put together here. The cache's download folder is a different one from download_dir, which
  // lies under the data folder.
  for (const auto& dir : {f.local_data_dir, f.cache_dir, f.cache_dir + "/upload", f.cache_dir + "/download", f.log_dir,
                          f.data_dir, f.config_dir, f.download_dir}) {
    EXPECT_TRUE(std::filesystem::is_directory(dir)) << dir;
  }
  // A folder that cannot be made is passed over: a file stands where the config folder would go.
  testing::TempDir blocked;
  const AppFolders b = resolve_app_folders(env_of({{"ORVEL_DEPOT_HOME", blocked.path().string()}}));
  // The config folder sits directly in the temporary folder, so the file can be written before any
  // folder is created. The unnamed stream closes at the end of the statement, which puts the file
  // in place before the next call.
  std::ofstream(b.config_dir) << "x";
  create_app_folders(b);
  // download_dir lies below the data folder, so finding it shows that both were made despite the
  // blocked one.
  EXPECT_TRUE(std::filesystem::is_directory(b.download_dir));
}

}  // namespace
}  // namespace orvel_depot_lib
