// What every reader of chunk objects takes from a store: never more than the sealed length the catalog
// implies, and never a chunk that opens to another length than the file's size and chunk length give.
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <functional>

#include "app/gfile/download/download_worker.h"
#include "app/gfile/download/local_paths.h"
#include "app/gfile/download/thumbnail_download.h"
#include "app/gfile/stream/stream_handler.h"
#include "tests/download/download_fixture.h"

namespace orvel_depot_lib::gfile {
namespace {

using test::LocalServer;
using test::random_content;
using test::service_text;

constexpr std::size_t FLOOD_PIECE = 256 * 1024;

// A store that answers every GET 200 with `total` zero bytes (announced by a content-length, or chunked
// without one) in pieces of FLOOD_PIECE. Before each piece it notes the largest file below the
// watched folders: as much of the body as the program had written by then.
class FloodingStore {
 public:
  FloodingStore(std::vector<std::filesystem::path> watched, bool announced, std::size_t total)
      : watched_(std::move(watched)),
        total_(total),
        server_(
            [this, announced](const httplib::Request&, httplib::Response& res) {
              if (announced) {
                res.set_content_provider(total_, "application/octet-stream",
                                         [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                           return send_piece(offset, sink);
                                         });
              } else {
                res.set_chunked_content_provider("application/octet-stream",
                                                 [this](std::size_t offset, httplib::DataSink& sink) {
                                                   if (offset >= total_) {
                                                     sink.done();
                                                     return true;
                                                   }
                                                   return send_piece(offset, sink);
                                                 });
              }
            },
            service_text("local_cert"), service_text("local_key")) {}

  int port() const { return server_.port(); }
  std::uintmax_t largest_written() const { return largest_; }
  // Whether the whole body went out: the program read it to its end.
  bool sent_whole() const { return sent_ >= total_; }

 private:
  bool send_piece(std::size_t offset, httplib::DataSink& sink) {
    note_largest();
    const std::string piece(std::min(FLOOD_PIECE, total_ - offset), '\0');
    if (!sink.write(piece.data(), piece.size())) return false;
    sent_ = offset + piece.size();
    return true;
  }
  void note_largest() {
    for (const auto& dir : watched_) {
      std::error_code ec;
      for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
           !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code size_ec;
        const auto size = it->is_regular_file(size_ec) ? it->file_size(size_ec) : 0;
        if (!size_ec) largest_ = std::max<std::uintmax_t>(largest_, size);
      }
    }
  }

  const std::vector<std::filesystem::path> watched_;
  const std::size_t total_;
  std::atomic<std::uintmax_t> largest_{0};
  std::atomic<std::size_t> sent_{0};
  LocalServer server_;
};

class ChunkBounds : public test::DownloadCatalog {
 protected:
  // The folders a fetch writes its temporaries in: the download working folder, and the local data
  // folder for preloaded files and thumbnails.
  std::vector<std::filesystem::path> written_folders() {
    return {chunk_folder(ctx(), "x")->parent_path(), *local_data_folder(ctx())};
  }
  // Stream request `range` of file `id`: the answer's status, or the error text of a failed request.
  std::string stream(const std::string& id, const std::string& range, std::string* body = nullptr) {
    shell::HttpRequest request{.method = "GET", .path = "/" + id, .headers = {{"Range", range}}};
    auto answer = handle_stream_request(ctx(), request, counter_);
    if (!answer) return answer.error();
    if (body != nullptr) *body = std::string(answer->body.begin(), answer->body.end());
    return std::to_string(answer->status);
  }
  // Runs a download task of the file as a worker does: its error text, "" when it is done.
  std::string download(const test::StoredFile& f) {
    auto task = new_file_download_task(f.id, root_bytes(), *f.info.size);
    EXPECT_TRUE(task && FileDownloadTaskTable::insert(ctx().db, *task));
    run_download_task(ctx(), *task->id);
    auto row = FileDownloadTaskTable::select_by_id(ctx().db, *task->id);
    EXPECT_TRUE(row && *row);
    if ((*row)->status == TASK_DONE) return "";
    return (*row)->err_msg.value_or("<failed without a message>");
  }
  // Gives the picture `f` the thumbnail key "thumb<id>"; its meta row after the change.
  serial::FileMeta with_thumbnail(const test::StoredFile& f) {
    serial::FileMeta meta;
    meta.id = f.meta.id;
    meta.thumb_file_key = "thumb" + f.id;
    EXPECT_TRUE(FileMetaTable::update_by_column(ctx().db, meta, "id"));
    return **FileMetaTable::select_by_file_id(ctx().db, f.id);
  }
  // Regular files anywhere below the folders a fetch writes to whose names are temporaries.
  std::vector<std::string> temporaries() {
    std::vector<std::string> found;
    for (const auto& dir : written_folders()) {
      for (const auto& name : names_in(dir)) {
        if (name.find(".tmp-") != std::string::npos) found.push_back(name);
      }
    }
    return found;
  }

  StreamBoundaryCounter counter_;
};

// A store answering a chunk or thumbnail GET with far more than the object can be is cut off once the
// body passes the sealed length the catalog implies: nothing longer is written, the exchange stops
// before the body's end, no temporary is left, and the fetch fails as a chunk that does not open.
TEST_F(ChunkBounds, OversizedBodiesAreCutOffAtTheSealedLength) {
  constexpr std::size_t PLAIN = 50'000;
  constexpr std::size_t FLOOD = 40 << 20;
  const std::uint64_t chunk_bound = sealed_chunk_len(PLAIN, BUFFER_LEN);
  // A thumbnail is one chunk of whatever size, and the chunk length rule of the thumbnail job keeps it
  // within twice the picture's chunk length.
  const std::uint64_t thumbnail_bound = sealed_chunk_len(2 * CHUNK_LEN, BUFFER_LEN);
  struct Route {
    const char* what;
    std::uint64_t bound;
    std::function<std::string(const test::StoredFile&)>
        fetch;  // the error text; "" or a status when it worked
  };
  const std::vector<Route> routes = {
      {"stream", chunk_bound, [&](const test::StoredFile& f) { return stream(f.id, "bytes=0-99"); }},
      {"download", chunk_bound, [&](const test::StoredFile& f) { return download(f); }},
      {"thumbnail", thumbnail_bound,
       [&](const test::StoredFile& f) {
         const serial::FileMeta meta = with_thumbnail(f);
         const serial::FileInfo info = **FileInfoTable::select_by_id(ctx().db, f.id);
         auto got = download_file_thumbnail(ctx(), local_data_folder(ctx())->string(), info, meta);
         return got ? std::string() : std::string(got.error().key());
       }},
  };
  int n = 0;
  for (const Route& route : routes) {
    for (const bool announced : {true, false}) {
      SCOPED_TRACE(std::string(route.what) + (announced ? ", with a content-length" : ", chunked"));
      ++n;
      const auto f =
          add_file("flood" + std::to_string(n) + ".jpg", random_content(PLAIN, 70 + n), "0", "jpg");
      FloodingStore store({chunk_folder(ctx(), f.id)->parent_path()}, announced, FLOOD);
      move_to_local_store(f, store.port());
      ::testing::internal::CaptureStderr();
      const std::string outcome = route.fetch(f);
      ::testing::internal::GetCapturedStderr();
      EXPECT_EQ(outcome, "error.file.chunk.decrypt");
      EXPECT_LE(store.largest_written(), route.bound);
      EXPECT_FALSE(store.sent_whole());
      EXPECT_EQ(temporaries(), std::vector<std::string>{});
      EXPECT_TRUE(names_in(chunk_dir(f.id)).empty());
      EXPECT_TRUE(names_in(chunk_dir("thumb" + f.id)).empty());
      EXPECT_FALSE(std::filesystem::exists(local_dir() / ("thumb" + f.id)));
    }
  }
}

// A chunk sealed under the right key and prefix that opens to another length than the file's size and
// chunk length give for it is refused, on the download road and by the stream cache, and leaves no
// destination, cache file or temporary behind.
TEST_F(ChunkBounds, ChunksOpeningToAnotherLengthThanTheCatalogSaysAreRefused) {
  constexpr std::size_t TAIL = 100'000;
  struct Case {
    const char* what;
    std::size_t size;
    std::uint64_t index;
    std::size_t plain;  // what the replacing chunk opens to
  };
  const std::vector<Case> cases = {
      {"a single chunk a byte short", TAIL, 0, TAIL - 1},
      {"a single chunk a byte long", TAIL, 0, TAIL + 1},
      {"an empty single chunk", TAIL, 0, 0},
      {"a last chunk after a whole one a byte short", CHUNK_LEN + TAIL, 1, TAIL - 1},
      {"a whole first chunk a segment short", CHUNK_LEN + TAIL, 0, CHUNK_LEN - BUFFER_LEN},
  };
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.what);
    const auto f = add_file("short" + std::to_string(n) + ".bin", random_content(c.size, 80 + n));
    const std::string sealed = seal(f, random_content(c.plain, 90 + n), c.index);
    put_raw(*f.info.object_key + "/" + std::to_string(c.index), sealed);
    const std::uint64_t first = c.index * CHUNK_LEN;
    const std::string range = "bytes=" + std::to_string(first) + "-" + std::to_string(first + 99);

    ::testing::internal::CaptureStderr();
    const std::string streamed = stream(f.id, range);
    const std::string downloaded = download(f);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(streamed, "error.file.chunk.decrypt");
    EXPECT_EQ(downloaded, "error.file.chunk.decrypt");
    EXPECT_NE(err.find("decrypt_next error: "), std::string::npos);
    EXPECT_TRUE(names_in(download_root()).empty());
    // Only chunks that opened to their length may stay, as their encrypted chunk files: the ones before
    // the refused chunk, and one fetched beside it that arrived whole.
    const std::vector<std::string> kept = names_in(chunk_dir(f.id));
    for (const auto& name : kept) {
      EXPECT_TRUE(name == encrypted_chunk_name(f.id, 0) || name == encrypted_chunk_name(f.id, 1)) << name;
      EXPECT_NE(name, encrypted_chunk_name(f.id, c.index));
    }
    if (c.index > 0) {
      EXPECT_NE(std::find(kept.begin(), kept.end(), encrypted_chunk_name(f.id, 0)), kept.end());
    }

    // The same chunk found as a current local encrypted chunk file is refused by the stream cache too.
    const auto enc = chunk_dir(f.id) / encrypted_chunk_name(f.id, c.index);
    orvel_depot_lib::testing::write_file(enc, sealed);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(stream(f.id, range), "error.file.chunk.decrypt");
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(std::filesystem::exists(chunk_dir(f.id) / decrypted_chunk_name(f.id, c.index)));
  }
}

}  // namespace
}  // namespace orvel_depot_lib::gfile
