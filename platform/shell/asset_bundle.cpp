/*
 * Turns a request path into a file of the embedded web interface, with its plain bytes and a
 * content type. resolve_asset_request decodes the path and tries a list of keys; get_asset finds a
 * key by binary search and inflates the entry with brotli_decompress, and content_type_of labels
 * the first one that succeeds. AssetBundle holds only spans, so the arrays behind them must
 * outlive it, and the entries must be sorted by key.
 */
#include "platform/shell/asset_bundle.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

#include "core/encoding.h"

namespace orvel_depot_lib::shell {
namespace {

// Length of the well-formed UTF-8 sequence at text[i], or 0.
std::size_t utf8_sequence(std::string_view text, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t len = 0;
  unsigned min = 0;
  if ((c & 0xe0) == 0xc0) { len = 2; min = 0x80; }
  else if ((c & 0xf0) == 0xe0) { len = 3; min = 0x800; }
  else if ((c & 0xf8) == 0xf0) { len = 4; min = 0x10000; }
  else return 0;
  if (i + len > text.size()) return 0;
  // The shift leaves the lead byte's payload bits: masks 0x1f, 0x0f and 0x07 for lengths 2, 3 and
  // 4. E2 82 AC starts as 0x2, becomes 0x82 and ends as 0x20AC.
  unsigned cp = c & (0x7f >> len);
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3f);
  }
  // The minimum refuses overlong forms: C0 80 decodes to 0, below the 0x80 where two-byte
  // sequences begin. Surrogates are not characters and are refused as well.
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return len;
}

std::string replace_invalid_utf8(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    const std::size_t len = utf8_sequence(raw, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // Skipping a single byte lets a valid character right after a bad byte survive; a cut-off E2
      // 82 at the end gives two replacement characters.
      ++i;
    } else {
      out.append(raw.substr(i, len));
      i += len;
    }
  }
  return out;
}

bool starts_with(ByteView bytes, std::string_view signature) {
  // The cast matters where char is signed: 0x89 would otherwise compare as a negative number and
  // never match.
  return bytes.size() >= signature.size() &&
         std::equal(signature.begin(), signature.end(), bytes.begin(),
                    [](char s, std::uint8_t b) { return static_cast<std::uint8_t>(s) == b; });
}

std::string content_type_of(std::string_view key, ByteView body) {
  using namespace std::string_view_literals;
  if (starts_with(body, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  // The sv suffix keeps the full length; as a plain C string this signature would end at its first
  // zero byte and match any body.
  if (starts_with(body, "\x00\x00\x01\x00"sv)) return "image/vnd.microsoft.icon";
  struct Ending { std::string_view ending, type; };
  static constexpr std::array ENDINGS = {
      Ending{".html", "text/html"},     Ending{".js", "text/javascript"},
      Ending{".css", "text/css"},       Ending{".ico", "image/vnd.microsoft.icon"},
      Ending{".png", "image/png"},      Ending{".svg", "image/svg+xml"},
      Ending{".json", "application/json"}, Ending{".woff2", "font/woff2"},
      Ending{".woff", "font/woff"},     Ending{".ttf", "font/ttf"},
  };
  for (const auto& e : ENDINGS) {
    if (key.ends_with(e.ending)) return std::string(e.type);
  }
  return "application/octet-stream";
}

}  // namespace

AssetBundle::AssetBundle(std::span<const EmbeddedFile> entries, std::span<const std::string_view> script_hashes)
    : entries_(entries), script_hashes_(script_hashes) {}

AssetBundle AssetBundle::embedded() { return AssetBundle(embedded_web_files(), embedded_script_hashes()); }

std::optional<Bytes> AssetBundle::get_asset(std::string_view key) const {
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                   [](const EmbeddedFile& e, std::string_view k) { return e.key < k; });
  if (it == entries_.end() || it->key != key) return std::nullopt;
  return brotli_decompress(ByteView(it->data, it->size));
}

std::vector<std::string> AssetBundle::hashes_for_page(std::string_view) const {
  return {script_hashes_.begin(), script_hashes_.end()};
}

std::optional<AssetResponse> resolve_asset_request(const AssetBundle& bundle, std::string_view path) {
  // Must precede the empty check: "/" becomes empty here and so maps to the entry page.
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode_utf8(path);
  if (decoded.empty()) {
    decoded = "index.html";
  } else if (decoded.front() == '/') {
    decoded.erase(0, 1);
  }
  for (const std::string& key : {"/" + decoded, "/" + decoded + ".html", "/" + decoded + "/index.html",
                                 std::string("/index.html")}) {
    // A damaged entry counts as absent, so the next key is tried. The type comes from the key that
    // matched, so a route that falls back to the entry page is labelled text/html.
    if (auto body = bundle.get_asset(key)) {
      std::string type = content_type_of(key, *body);
      return AssetResponse{std::move(*body), std::move(type)};
    }
  }
  return std::nullopt;
}

std::string percent_decode_utf8(std::string_view text) { return replace_invalid_utf8(percent_decode(text)); }

std::optional<Bytes> brotli_decompress(ByteView stored) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  // The floor of 64 keeps doubling from sticking at zero. 1000 stored bytes that inflate to 2500
  // grow the buffer to 2000, then 4000, and the final resize cuts it to 2500.
  Bytes out(std::max<std::size_t>(stored.size(), 64));
  std::size_t in_left = stored.size();
  const std::uint8_t* in = stored.data();
  std::size_t produced = 0;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    if (produced == out.size()) out.resize(out.size() * 2);
    std::size_t out_left = out.size() - produced;
    // Recomputed on each pass because resize may move the buffer.
    std::uint8_t* next = out.data() + produced;
    result = BrotliDecoderDecompressStream(state, &in_left, &in, &out_left, &next, nullptr);
    produced = out.size() - out_left;
  }
  BrotliDecoderDestroyInstance(state);
  // NEEDS_MORE_INPUT means the stream ended early; trailing bytes after the stream are damage too.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || in_left != 0) return std::nullopt;
  out.resize(produced);
  return out;
}

}  // namespace orvel_depot_lib::shell
