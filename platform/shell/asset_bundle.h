// AssetBundle: the web interface compiled into the executable, and the mapping of a request path of
// the page to one of its files (with the entry-page fallback that lets a reload on a route such as
// "/android/recentFiles" load the interface again).
//
// Entries are immutable static data; every operation decompresses anew and caches nothing. All
// functions are safe to call from any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "platform/shell/embedded_files.h"

namespace orvel_depot_lib::shell {

// A resolved asset: the plain bytes and the content type to answer with.
struct AssetResponse {
  Bytes body;
  std::string content_type;
};

class AssetBundle {
 public:
  AssetBundle(std::span<const EmbeddedFile> entries, std::span<const std::string_view> script_hashes);
  // The bundle of the built interface.
  static AssetBundle embedded();

  // The plain bytes of the entry with exactly this key, or nothing (also when it does not decompress).
  std::optional<Bytes> get_asset(std::string_view key) const;
  // Every entry with its stored bytes, in key order.
  std::span<const EmbeddedFile> asset_keys() const { return entries_; }
  // The script hashes followed by the page's own hashes (there are none).
  std::vector<std::string> hashes_for_page(std::string_view key) const;

 private:
  std::span<const EmbeddedFile> entries_;
  std::span<const std::string_view> script_hashes_;
};

// Maps a request path (no scheme, host or query) to an asset: exact key, then path + ".html",
// path + "/index.html", then the entry page "/index.html". Nothing when even the entry page is missing.
std::optional<AssetResponse> resolve_asset_request(const AssetBundle& bundle, std::string_view path);

// Percent-decodes a URL path as UTF-8; malformed escapes stay as they are, and byte sequences that are
// not UTF-8 become U+FFFD.
std::string percent_decode_utf8(std::string_view text);

// Decompresses one Brotli stream; nothing when the stream is damaged or incomplete.
std::optional<Bytes> brotli_decompress(ByteView stored);

}  // namespace orvel_depot_lib::shell
