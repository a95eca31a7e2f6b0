// TempDir: a fresh folder under the system temporary folder, removed with everything in it when the
// object goes away. One per test; not shared between threads while it is being removed.
#pragma once

#include <filesystem>
#include <string>

namespace orvel_depot_lib::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // path() / name, as text.
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace orvel_depot_lib::testing
