// Local path mapping: the one way catalog names become components of local paths (downloaded copies,
// the local-copy check, the stream cache), so that what one part writes another finds again, and no
// name can reach outside its base folder.
//
// A catalog name is outside input (the interface, a sync peer). As a path component, "/", "\" and NUL
// become "_", and the whole names "", "." and ".." become "_"; every other byte is kept. A joined path
// is accepted only when, lexically normalised, it still lies strictly inside its base folder.
//
// Pure path arithmetic; nothing touches the disk. Safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.h"

namespace orvel_depot_lib::gfile {

// One catalog name as a single local path component.
std::string local_name_component(std::string_view name);

// The names, top-level folder first, as a relative path of mapped components.
std::filesystem::path local_relative_path(const std::vector<std::string>& names_top_first);

// `base` joined with `relative`; InvalidParameter unless the normalised result lies strictly inside
// the normalised `base` (an empty or absolute `relative` never does).
Result<std::filesystem::path> join_inside(const std::filesystem::path& base, const std::filesystem::path& relative);

}  // namespace orvel_depot_lib::gfile
