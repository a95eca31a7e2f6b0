// Byte runs: where given runs of bytes (names, paths, nonces, slices of a file's plaintext) occur in a
// text or in the files below a folder, for tests that a program leaves none of them behind.
//
// Files are read in blocks, so files of any size are searched in bounded memory; symbolic links are
// not followed. Pure functions of their arguments and the file system; safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvel_depot_lib::testing {

// One needle found: in which file ("" for a text), which needle, and for a text the line around its
// first occurrence (at most a few hundred bytes), to show where it leaked.
struct ByteRunHit {
  std::filesystem::path file;
  std::string needle;
  std::string context;
};

// The needles that occur in `text`, in the order given. Empty needles never match.
std::vector<ByteRunHit> find_byte_runs(std::string_view text, const std::vector<std::string>& needles);

// Every (file, needle) pair where a regular file below `root` holds the needle, files in path order.
// Folders in `skip` (and everything below them) are not searched.
std::vector<ByteRunHit> find_byte_runs_below(const std::filesystem::path& root,
                                             const std::vector<std::string>& needles,
                                             const std::vector<std::filesystem::path>& skip = {});

// One line per hit for a test failure message (needles that are not printable text shown in hex); ""
// when there are none.
std::string describe(const std::vector<ByteRunHit>& hits);

}  // namespace orvel_depot_lib::testing
