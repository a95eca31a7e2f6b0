/*
 * Checks how handle_stream_request answers requests for a stored video, calling it directly with a
 * built request rather than through a server. The fixture stores one three-chunk file of random
 * bytes before each test, and the tests compare status, headers and body with slices of that
 * content. They cover single, multiple, refused and absent ranges, then the chunk cache and bad
 * ids. The cache test depends on its order: a first request fills the cache, and only then are the
 * stored object and the row's time changed.
 */
#include "app/gfile/stream/stream_handler.h"

#include <gtest/gtest.h>

#include "app/gfile/download/local_paths.h"
#include "tests/download/download_fixture.h"

namespace orvel_depot_lib::gfile {
namespace {

using test::random_content;

// With chunk edges every 4,194,304 bytes this gives three chunks: 0 to 4,194,303, 4,194,304 to
// 8,388,607, and a shorter last one ending at 9,999,999.
constexpr std::size_t TOTAL = 10'000'000;

class StreamRoute : public test::DownloadCatalog {
 protected:
  // The base set-up has to run first, because add_file works on the catalog it prepares.
  void SetUp() override {
    DownloadCatalog::SetUp();
    file_ = add_file("movie.mp4", random_content(TOTAL, 3), "0", "mp4");
  }
  Expected<shell::HttpResponse, std::string> get(std::optional<std::string> range, std::string id = "") {
    shell::HttpRequest request{.method = "GET", .path = id.empty() ? file_.id : id, .headers = {}};
    // With nullopt no Range header is sent at all, which is a different request from one whose
    // header is empty.
    if (range) request.headers.emplace_back("Range", *range);
    return handle_stream_request(ctx(), request, counter_);
  }
  // Names match without regard to case and the first match wins; the marker returned for an absent
  // header makes a failed comparison readable.
  static std::string header(const shell::HttpResponse& r, std::string_view name) {
    for (const auto& [k, v] : r.headers) {
      if (shell::iequals(k, name)) return v;
    }
    return "<none>";
  }
  static std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }
  // Both ends are inclusive, as in an HTTP range, hence the added one: slice(20, 29) is ten bytes.
  std::string slice(std::uint64_t first, std::uint64_t last) const { return file_.content.substr(first, last - first + 1); }

  test::StoredFile file_;
  // Lives as long as the fixture, so each test starts a fresh count and the boundaries it expects
  // depend only on its own requests.
  StreamBoundaryCounter counter_;
};

TEST_F(StreamRoute, SingleRangesAnnounceExactlyTheBytesTheySend) {
  struct Case { const char* range; std::uint64_t first, last; };
  // An open end is capped at 1,024,000 bytes, so "0-" stops at 1,023,999, while "9999000-" reaches
  // the end of the file first. A suffix counts back from the end: the last 500 bytes start at
  // 9,999,500. An end past the file is pulled back to 9,999,999.
  for (auto c : {Case{"bytes=0-99", 0, 99}, {"bytes=0-", 0, 1'023'999}, {"bytes=5000000-5000099", 5'000'000, 5'000'099},
                 // Crosses the end of chunk 0: cut at the edge, and announced as cut.
                 Case{"bytes=4194000-4194999", 4'194'000, 4'194'303}, {"bytes=9999000-", 9'999'000, 9'999'999},
                 {"bytes=-500", 9'999'500, 9'999'999}, {"bytes= 5 - 9 ", 5, 9}, {"bytes=4194304-4194305", 4'194'304, 4'194'305},
                 {"bytes=9999999-20000000", 9'999'999, 9'999'999}}) {
    SCOPED_TRACE(c.range);
    auto r = get(c.range);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, 206);
    EXPECT_EQ(header(*r, "content-type"), "video/mp4");
    EXPECT_EQ(header(*r, "content-range"),
              "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/" + std::to_string(TOTAL));
    EXPECT_EQ(header(*r, "content-length"), std::to_string(r->body.size()));
    EXPECT_EQ(text(r->body), slice(c.first, c.last));
  }
}

TEST_F(StreamRoute, UnsatisfiableAndMalformedRangesAre416WithoutFetching) {
  // Each of the seventeen ranges is a single byte inside the file, so it is their number that gets
  // the header refused.
  std::string seventeen = "bytes=0-0";
  for (int i = 1; i < 17; ++i) seventeen += "," + std::to_string(i * 10) + "-" + std::to_string(i * 10);
  // The first start equals the file's length, one past its last byte; 18446744073709551616 is
  // 2^64, one more than an unsigned 64-bit integer holds.
  for (const std::string& range : std::vector<std::string>{"bytes=10000000-", "bytes=200-100", "Bytes=0-1", "bytes=abc", "bytes=1-2-",
                                  "bytes=-", "bytes=18446744073709551616-", "bytes =0-1", seventeen}) {
    SCOPED_TRACE(range);
    auto r = get(range);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, 416);
    EXPECT_EQ(header(*r, "content-range"), "bytes */10000000");
    EXPECT_TRUE(r->body.empty());
  }
  // No chunk reached the local folder, which shows the ranges were refused before any fetch.
  EXPECT_TRUE(names_in(chunk_dir(file_.id)).empty());
  // A control character makes the header value unreadable as text, which is an error of the
  // handler instead of a 416 answer.
  auto bad = get(std::string("bytes=0-1\x01"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "failed to convert header to a str");
}

TEST_F(StreamRoute, SeveralRangesMakeAMultipartAnswerOfExactParts) {
  auto r = get("bytes=0-0, 20-29,4194300-4194310");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(header(*r, "content-type"), "multipart/byteranges; boundary=ilbukc3s1");
  // The third range is cut at the end of chunk 0, just as a single range is, and its part header
  // announces the shortened end.
  const std::string expected = "\r\n--ilbukc3s1\r\ncontent-type: video/mp4\r\ncontent-range: bytes 0-0/10000000\r\n\r\n" +
                               slice(0, 0) +
                               "\r\n--ilbukc3s1\r\ncontent-type: video/mp4\r\ncontent-range: bytes 20-29/10000000\r\n\r\n" +
                               slice(20, 29) +
                               "\r\n--ilbukc3s1\r\ncontent-type: video/mp4\r\ncontent-range: bytes 4194300-4194303/10000000\r\n\r\n" +
                               slice(4'194'300, 4'194'303) + "\r\n--ilbukc3s1--\r\n";
  EXPECT_EQ(text(r->body), expected);
  // An empty value is a multipart answer without parts; the boundary number moves on by one.
  auto empty = get("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 200);
  EXPECT_EQ(text(empty->body), "\r\n--ilbukc3s2--\r\n");
}

TEST_F(StreamRoute, WithoutRangeTheWholeFileMatchesItsLength) {
  auto r = get(std::nullopt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(header(*r, "content-length"), std::to_string(TOTAL));
  ASSERT_TRUE(r->provider);
  EXPECT_EQ(r->provided_length, TOTAL);
  std::string body;
  // Pieces may have any length, so the next offset is the number of bytes received so far; an
  // empty piece must fail here or the loop would never end.
  while (body.size() < TOTAL) {
    auto piece = r->provider(body.size());
    ASSERT_TRUE(piece && !piece->empty());
    body += text(*piece);
  }
  EXPECT_EQ(body, file_.content);
  EXPECT_FALSE(r->provider(TOTAL));
}

TEST_F(StreamRoute, CachedChunksServeUntilTheRowChangesAndBadObjectsLeaveNoCache) {
  // Bytes 5,000,000 to 5,000,099 lie in chunk 1, so this request leaves that chunk cached for the
  // steps below.
  ASSERT_TRUE(get("bytes=5000000-5000099"));
  // The stored chunk now fails to open: a request served from the cache does not notice.
  std::string damaged = sealed_chunk(file_, 1);
  damaged[100] ^= 0x20;
  put_raw(*file_.info.object_key + "/1", damaged);
  auto warm = get("bytes=5000000-5000099");
  ASSERT_TRUE(warm);
  EXPECT_EQ(text(warm->body), slice(5'000'000, 5'000'099));
  // A changed row makes the cache stale: the chunk is fetched again, refused, and nothing is left for a
  // later request to take as current.
  const auto dat = chunk_dir(file_.id) / (file_.id + "_1.dat");
  const auto enc = chunk_dir(file_.id) / (file_.id + "_1.enc");
  // One second past the cached copy's own time, so the row and the copy are certain to disagree.
  const std::uint64_t changed = *modified_millis(dat) + 1000;
  set_mtime(file_.id, changed);
  ::testing::internal::CaptureStderr();
  auto stale = get("bytes=5000000-5000099");
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), "error.file.chunk.decrypt");
  // Checked against the new time: what matters is that no file passes as current for the changed
  // row.
  EXPECT_FALSE(check_file_exists(dat, changed));
  EXPECT_FALSE(check_file_exists(enc, changed));
  for (const auto& name : names_in(chunk_dir(file_.id))) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;

  // An empty object is a chunk that does not open either, not a failure to write its plain bytes.
  put_raw(*file_.info.object_key + "/1", "");
  ::testing::internal::CaptureStderr();
  auto empty = get("bytes=5000000-5000099");
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "error.file.chunk.decrypt");
}

TEST_F(StreamRoute, BadIdsAreRefused) {
  for (const std::string id : {"..", "%2E%2E", "a%2Fb", "x y"}) {
    SCOPED_TRACE(id);
    auto r = get("bytes=0-1", id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "error.invalid.parameter");
  }
  // This id is well formed, so it passes the check on ids and fails at the lookup, with a
  // different error.
  auto missing = get("bytes=0-1", "01NOSUCHFILE0000000000000");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "error.gfile.file.not.exists");
}

}  // namespace
}  // namespace orvel_depot_lib::gfile
