/*
 * Looks up web assets in a table of Brotli-compressed entries and turns request paths into a body
 * and a content type. TestBundle compresses small bodies into such a table, and the first test
 * sends paths through resolve_asset_request to follow its fallbacks, down to the entry page.
 * Percent decoding is then checked by itself. The last test reads the bundle built into the
 * program and checks its key order, that its entries decompress and the form of its script hashes.
 */
#include "platform/shell/asset_bundle.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace orvel_depot_lib::shell {
namespace {

// size goes in as the room available and comes back as the number of bytes written, so the buffer
// is cut to it afterwards. Left at full length, the entry would carry trailing zero bytes.
std::string compress(const std::string& plain) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const uint8_t*>(plain.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A bundle of hand-made entries, sorted by key like the generated table.
class TestBundle {
 public:
  // The entries point into the strings held by stored_, so that vector is filled and sorted before
  // the first entry is made. Adding to it or sorting it later could leave entries pointing at
  // moved or freed bytes.
  explicit TestBundle(std::map<std::string, std::string> plain) {
    for (auto& [key, body] : plain) stored_.emplace_back(key, compress(body));
    // Every test bundle gets this entry, whose data is no valid stream, so callers must not pass
    // the same key themselves.
    stored_.emplace_back("/damaged.js", "not brotli at all");
    std::sort(stored_.begin(), stored_.end());
    for (const auto& [key, data] : stored_) {
      entries_.push_back({key, reinterpret_cast<const unsigned char*>(data.data()), data.size()});
    }
  }
  // The data pointers lead back into this object, so it has to outlive the returned bundle.
  AssetBundle bundle() const { return AssetBundle(entries_, {}); }

 private:
  std::vector<std::pair<std::string, std::string>> stored_;
  std::vector<EmbeddedFile> entries_;
};

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(AssetBundle, ResolvesRequestPathsWithTheirFallbacks) {
  // The lengths are given because the icon signature starts with a zero byte: built from a plain
  // literal, the string would be empty.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
  const std::string ico = std::string("\x00\x00\x01\x00", 4) + "icon";
  TestBundle test({{"/index.html", "<!doctype html>entry"},
                   {"/assets/index-DJHH-QKg.js", "main chunk"},
                   {"/assets/index.css", "css"},
                   {"/favicon.ico", ico},
                   {"/orvel.png", png},
                   {"/docs.html", "docs"},
                   {"/guide/index.html", "guide"},
                   {"/picture", png}});
  const AssetBundle bundle = test.bundle();
  struct Case {
    const char* path;
    std::string body;
    const char* type;
  };
  // A path is tried as it is, then with .html, then with /index.html, and last as the entry page:
  // /docs finds /docs.html and /guide finds /guide/index.html. A closing slash is dropped and
  // escapes are decoded before the lookup. No other endings are tried, so /favicon gets the entry
  // page and not the icon. /INDEX.HTML matches no key, as case counts, and reaches the same page
  // only by the fallback.
  for (const auto& c : {
           Case{"", "<!doctype html>entry", "text/html"},
           Case{"/", "<!doctype html>entry", "text/html"},
           Case{"/android/myHome", "<!doctype html>entry", "text/html"},
           Case{"/assets/index-DJHH-QKg.js", "main chunk", "text/javascript"},
           Case{"/assets/index-DJHH-QKg.js/", "main chunk", "text/javascript"},
           Case{"/assets/index%2DDJHH%2dQKg.js", "main chunk", "text/javascript"},
           Case{"/assets/missing.js", "<!doctype html>entry", "text/html"},
           Case{"/assets/index.css", "css", "text/css"},
           Case{"/favicon.ico", ico, "image/vnd.microsoft.icon"},
           Case{"/favicon", "<!doctype html>entry", "text/html"},
           Case{"/orvel.png", png, "image/png"},
           Case{"/picture", png, "image/png"},  // the signature decides where the ending says nothing
           Case{"/docs", "docs", "text/html"},
           Case{"/guide", "guide", "text/html"},
           Case{"/INDEX.HTML", "<!doctype html>entry", "text/html"},
           Case{"/damaged.js", "<!doctype html>entry", "text/html"},  // does not decompress: missing
       }) {
    SCOPED_TRACE(c.path);
    auto r = resolve_asset_request(bundle, c.path);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(text_of(r->body), c.body);
    EXPECT_EQ(r->content_type, c.type);
  }
  // get_asset has none of these fallbacks: a damaged entry or a key in another case gives nothing.
  EXPECT_FALSE(bundle.get_asset("/damaged.js").has_value());
  EXPECT_FALSE(bundle.get_asset("/Index.html").has_value());
  // Without an /index.html the last fallback fails too, so the request has no answer. The
  // temporary TestBundle lives until the end of the full expression, long enough for the lookup.
  EXPECT_FALSE(resolve_asset_request(TestBundle(std::map<std::string, std::string>{{"/a.js", "a"}}).bundle(), "/x").has_value());
}

TEST(AssetBundle, PercentDecoding) {
  // The three escapes E5 9B BE are the UTF-8 bytes of one character, so they have to be joined
  // before the text is checked as UTF-8.
  EXPECT_EQ(percent_decode_utf8("/a%20b/%E5%9B%BE"), "/a b/图");
  EXPECT_EQ(percent_decode_utf8("/%zz%4"), "/%zz%4");                   // malformed escapes stay
  EXPECT_EQ(percent_decode_utf8("/%FF"), "/\xEF\xBF\xBD");              // not UTF-8: replacement character
  // An escaped slash becomes a real one, and the cut-off escape at the end does not undo the
  // decoding before it.
  EXPECT_EQ(percent_decode_utf8("/a%2Fb%2"), "/a/b%2");
}

TEST(AssetBundle, EmbeddedInterfaceHasAnEntryPageAndHashesForItsScripts) {
  const AssetBundle bundle = AssetBundle::embedded();
  auto entry = bundle.get_asset("/index.html");
  ASSERT_TRUE(entry.has_value());
  EXPECT_NE(text_of(*entry).find("id=\"app\""), std::string::npos);
  std::size_t scripts = 0;
  std::string previous;
  for (const auto& e : bundle.asset_keys()) {
    // previous starts empty and the comparison is strict, so an empty key, a repeated key or one
    // out of order fails.
    EXPECT_GT(e.key, previous) << "keys are sorted and unique";
    previous = std::string(e.key);
    EXPECT_TRUE(bundle.get_asset(e.key).has_value()) << e.key;
    if (e.key.ends_with(".js")) ++scripts;
  }
  const auto hashes = bundle.hashes_for_page("/index.html");
  // The page has as many hashes as the bundle has keys ending in .js.
  EXPECT_EQ(hashes.size(), scripts);
  for (const auto& h : hashes) {
    // A SHA-256 digest is 32 bytes, which is 44 characters of Base64 with one = at the end. With
    // the 7 characters of sha256- and two quotes that makes 53, so the padding and the closing
    // quote start at index 51.
    EXPECT_EQ(h.size(), 53u) << h;
    EXPECT_EQ(h.rfind("'sha256-", 0), 0u);
    EXPECT_EQ(h.substr(51), "='");
  }
}

}  // namespace
}  // namespace orvel_depot_lib::shell
