/*
 * Mounts a tmpfs of the asked size over the folder, with access for its owner alone, and detaches
 * it on destruction.
 */
#include "tests/support/small_filesystem.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace orvel_depot_lib::testing {

SmallFilesystem::SmallFilesystem(std::filesystem::path folder, std::uint64_t bytes) : folder_(std::move(folder)) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
    mounted_ = true;
  } else {
    failure_ = std::string("mount tmpfs: ") + std::strerror(errno);
  }
}

SmallFilesystem::~SmallFilesystem() {
  // After a failed mount nothing is detached, which spares whatever else may be mounted there.
  if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

}  // namespace orvel_depot_lib::testing
