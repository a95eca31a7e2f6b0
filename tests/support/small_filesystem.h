// SmallFilesystem: a memory-backed file system (tmpfs) of a given size mounted over a test's folder, so
// that a test can fill a disk without filling the machine's. Mounting needs the right to mount (root,
// as on CI); where it is missing, mounted() is false and the test skips. Unmounted (lazily, so an open
// file cannot keep it) when the object goes away; everything written on it goes with it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace orvel_depot_lib::testing {

class SmallFilesystem {
 public:
  SmallFilesystem(std::filesystem::path folder, std::uint64_t bytes);
  ~SmallFilesystem();
  SmallFilesystem(const SmallFilesystem&) = delete;
  SmallFilesystem& operator=(const SmallFilesystem&) = delete;

  bool mounted() const { return mounted_; }
  // Why mounting failed.
  const std::string& failure() const { return failure_; }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
  std::string failure_;
};

}  // namespace orvel_depot_lib::testing
