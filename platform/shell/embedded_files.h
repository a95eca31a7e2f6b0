// The files compiled into the executable: each is stored as one Brotli stream, keyed by its path with a
// leading "/". The tables are generated at build time (tools/embed_files.cpp) and sorted by key, so a
// lookup is a binary search. Immutable static data: safe to read from any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace orvel_depot_lib::shell {

struct EmbeddedFile {
  std::string_view key;  // "/assets/index-abc.js"; compared exactly, case included
  const unsigned char* data;
  std::size_t size;  // stored (compressed) bytes
};

// The built web interface (or the placeholder entry page when none was built).
std::span<const EmbeddedFile> embedded_web_files();
// The SHA-256 hash sources of the web interface's script modules, ordered by their keys.
std::span<const std::string_view> embedded_script_hashes();
// The application configuration, grants and icons of ui/shell.
std::span<const EmbeddedFile> embedded_shell_files();

}  // namespace orvel_depot_lib::shell
