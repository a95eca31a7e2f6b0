// The process's open-files limit. A desktop session commonly starts programs with a soft limit of 1,024
// descriptors while allowing far more; the catalog, the store client and the bridge share that budget,
// so the program takes what it is allowed at start. Called once, before other threads open files.
#pragma once

#include <cstdint>
#include <string>

#include "core/expected.h"

namespace orvel_depot_lib::runtime {

struct OpenFilesLimit {
  std::uint64_t before = 0;  // the soft limit the process was started with
  std::uint64_t now = 0;     // the soft limit in force afterwards
};

// Raises the soft RLIMIT_NOFILE to the hard limit (to the kernel's per-process ceiling when the hard
// limit is unlimited); the limits before and after, or why it could not be read or raised.
Expected<OpenFilesLimit, std::string> raise_open_files_limit();

}  // namespace orvel_depot_lib::runtime
