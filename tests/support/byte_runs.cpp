/*
 * Searches a text or a folder tree for given byte runs and turns the hits into a readable message.
 * The text search keeps the line around a match; the tree search first collects and sorts the file
 * paths, then scans each file block by block and reports just file and needle. The message builder
 * takes hits of both kinds and tells them apart by the empty file path.
 */
#include "tests/support/byte_runs.h"

#include <algorithm>
#include <fstream>
#include <set>

namespace orvel_depot_lib::testing {
namespace {

constexpr std::size_t BLOCK = 1 << 20;
constexpr std::size_t CONTEXT_MAX = 400;

// A byte of 0x80 or more fails whether char is signed or not: it is either negative or above 0x7F.
bool printable(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// A needle of the two bytes 00 and ff is shown as: 2 bytes 00ff. Past 16 bytes the hex is cut and
// an ellipsis added, while the count stays the full size.
std::string shown(std::string_view needle) {
  if (printable(needle)) return "\"" + std::string(needle) + "\"";
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out = std::to_string(needle.size()) + " bytes ";
  for (std::size_t i = 0; i < needle.size() && i < 16; ++i) {
    // Without the cast a negative char would give a negative index.
    out += HEX[static_cast<unsigned char>(needle[i]) >> 4];
    out += HEX[static_cast<unsigned char>(needle[i]) & 15];
  }
  return out + (needle.size() > 16 ? "…" : "");
}

// Compares whole path components, so /a/bc is not below /a/b, while a folder counts as below
// itself. Nothing is normalized, so both paths must be spelled the same way.
bool is_below(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto [end, _] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return end == folder.end();
}

// The needles found in the file, each once. Consecutive blocks overlap by the longest needle less one
// byte, so a run that straddles two blocks is still seen whole.
std::set<std::string> needles_in_file(const std::filesystem::path& file,
                                      const std::vector<std::string>& needles) {
  std::size_t longest = 0;
  for (const auto& n : needles) longest = std::max(longest, n.size());
  std::set<std::string> found;
  // With no needle or just empty ones there is nothing to find, and longest - 1 below would wrap
  // around.
  if (longest == 0) return found;
  std::ifstream in(file, std::ios::binary);
  std::string window;
  std::string block(BLOCK, '\0');
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    // The last read is usually short and ends the loop, but its bytes are still searched; gcount
    // tells how many are valid.
    window.append(block.data(), static_cast<std::size_t>(in.gcount()));
    for (const auto& n : needles) {
      if (!n.empty() && window.find(n) != std::string::npos) found.insert(n);
    }
    // With a longest needle of 5 bytes the last 4 stay. A shorter needle inside them may be found
    // again, which the set absorbs.
    if (window.size() >= longest) window.erase(0, window.size() - (longest - 1));
  }
  return found;
}

}  // namespace

std::vector<ByteRunHit> find_byte_runs(std::string_view text, const std::vector<std::string>& needles) {
  std::vector<ByteRunHit> hits;
  for (const auto& n : needles) {
    const auto at = n.empty() ? std::string_view::npos : text.find(n);
    if (at == std::string_view::npos) continue;
    const auto line_start = text.rfind('\n', at);
    const std::size_t begin = line_start == std::string_view::npos ? 0 : line_start + 1;
    // find gives the largest size_t when no newline follows, so the minimum is then the end of the
    // text.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(begin, end - begin);
    // A long line is cut to a stretch around the match: a match 1000 bytes into the line shows
    // bytes 800 to 1199, one at 150 shows the first 400.
    if (line.size() > CONTEXT_MAX)
      line = line.substr(at - begin > CONTEXT_MAX / 2 ? at - begin - CONTEXT_MAX / 2 : 0, CONTEXT_MAX);
    hits.push_back({{}, n, std::string(line)});
  }
  return hits;
}

std::vector<ByteRunHit> find_byte_runs_below(const std::filesystem::path& root,
                                             const std::vector<std::string>& needles,
                                             const std::vector<std::filesystem::path>& skip) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const auto& path = it->path();
    if (std::any_of(skip.begin(), skip.end(), [&](const auto& s) { return is_below(path, s); })) {
      // Keeps the walk out of a skipped folder, so its content is not even listed.
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    // is_regular_file follows links, hence the separate test for a symbolic link.
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) files.push_back(path);
  }
  std::sort(files.begin(), files.end());
  std::vector<ByteRunHit> hits;
  for (const auto& file : files) {
    const auto found = needles_in_file(file, needles);
    // Goes through the needles in the caller's order, not in the sorted order of the set.
    for (const auto& n : needles) {
      if (found.count(n) != 0) hits.push_back({file, n});
    }
  }
  return hits;
}

std::string describe(const std::vector<ByteRunHit>& hits) {
  std::string out;
  for (const auto& hit : hits) {
    out += shown(hit.needle) + " in " + (hit.file.empty() ? std::string("the text") : hit.file.string());
    if (!hit.context.empty()) out += ": " + hit.context;
    out += "\n";
  }
  return out;
}

}  // namespace orvel_depot_lib::testing
