// Several chunk PUTs of one file in flight against one at a time: the same objects, the same progress,
// the same failure, and every PUT over before the upload returns. Small chunks keep the files short.
#include "app/gfile/upload/chunk_puts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "app/gfile/upload/chunked_upload.h"
#include "core/ulid.h"
#include "tests/support/in_flight_gauge.h"
#include "tests/upload/upload_fixture.h"

namespace orvel_depot_lib::gfile {
namespace {

using test::LocalServer;
using test::service_text;

constexpr std::uint64_t CHUNK = 64 * 1024;
constexpr std::uint64_t SEGMENT = 16384;
constexpr std::uint64_t CHUNKS = 13;  // more than are in flight and sealed ahead at once

// A store that keeps each chunk body by its index and refuses one chosen chunk, counting the PUTs it
// handles at once; when asked, chunk 0 is held until a second PUT runs beside it.
class ChunkStore {
 public:
  ChunkStore(std::optional<std::uint64_t> refused, bool hold_first)
      : refused_(refused), hold_first_(hold_first) {}

  void handle(const httplib::Request& req, httplib::Response& res) {
    const std::uint64_t index = std::stoull(req.path.substr(req.path.rfind('/') + 1));
    gauge_.enter(index == 0 && hold_first_);
    {
      const std::lock_guard lock(mutex_);
      ++attempts_[index];
      if (refused_ == index) {
        res.status = 500;
      } else {
        bodies_[index] = req.body;
        res.status = 200;
      }
    }
    gauge_.leave();
  }

  std::map<std::uint64_t, std::string> bodies() const {
    const std::lock_guard lock(mutex_);
    return bodies_;
  }
  int attempts(std::uint64_t index) const {
    const std::lock_guard lock(mutex_);
    return attempts_.contains(index) ? attempts_.at(index) : 0;
  }
  const testing::InFlightGauge& gauge() const { return gauge_; }

 private:
  const std::optional<std::uint64_t> refused_;
  const bool hold_first_;
  testing::InFlightGauge gauge_;
  mutable std::mutex mutex_;
  std::map<std::uint64_t, std::string> bodies_;
  std::map<std::uint64_t, int> attempts_;
};

struct UploadRun {
  Result<UploadEnd> end = AppError(AppErrorKind::InvalidParameter);
  std::map<std::uint64_t, std::string> bodies;
  std::uint64_t reported = 0;
  int most_at_once = 0;
};

class ChunkPutsTest : public ::testing::Test {
 protected:
  ChunkPutsTest() : content_(test::random_content(CHUNKS * CHUNK - 1000, 35)) {
    source_ = (catalog_.source_dir() / "source.bin").string();
    test::write_file(source_, content_);
    param_ = FileUploadParameter{.file_id = new_ulid(1),
                                 .upload_task_id = "t",
                                 .chunk_len = CHUNK,
                                 .buffer_len = SEGMENT,
                                 .size = content_.size(),
                                 .nonce = hex_encode(*random_bytes(NONCE_PREFIX_LEN)),
                                 .file_path = source_,
                                 .object_key = new_ulid(2)};
  }

  // Uploads the source with `in_flight` PUTs at once to a store that refuses chunk `refused`.
  UploadRun upload(std::size_t in_flight, std::optional<std::uint64_t> refused, bool hold_first = false) {
    ChunkStore store(refused, hold_first);
    LocalServer server([&](const auto& req, auto& res) { store.handle(req, res); },
                       service_text("local_cert"), service_text("local_key"));
    FileUploadParameter param = param_;
    param.store_id = catalog_.add_store("127.0.0.1:" + std::to_string(server.port()));
    std::atomic<std::uint64_t> reported{0};
    const UploadControl control{.progress =
                                    [&](std::string_view task, std::size_t n) {
                                      EXPECT_EQ(task, "t");
                                      reported += n;
                                    },
                                .puts_in_flight = in_flight};
    UploadRun run;
    run.end = upload_file(catalog_.ctx(), param, control);
    EXPECT_EQ(store.gauge().active(), 0) << "a PUT still ran when the upload returned";
    run.bodies = store.bodies();
    run.reported = reported;
    run.most_at_once = store.gauge().most_at_once();
    if (refused) {
      EXPECT_EQ(store.attempts(*refused), PUT_ATTEMPTS);
    }
    return run;
  }

  // The plain bytes of chunk i's body, opened under its own prefix; none when it does not open.
  std::optional<std::string> opened(std::uint64_t i, const std::string& body) {
    Bytes plain;
    const auto prefix = *parse_nonce_prefix(param_.nonce);
    if (!open_chunk(catalog_.chunk_key(), chunk_stream_prefix(prefix, i), as_bytes(body), SEGMENT, plain)) {
      return std::nullopt;
    }
    return std::string(as_text(plain));
  }

  test::UploadCatalog catalog_;
  std::string content_;
  std::string source_;
  FileUploadParameter param_;
};

TEST_F(ChunkPutsTest, SeveralInFlightStoreWhatOneAtATimeStores) {
  const UploadRun one = upload(1, std::nullopt);
  const UploadRun many = upload(CHUNK_PUTS_IN_FLIGHT, std::nullopt, true);
  for (const UploadRun* run : {&one, &many}) {
    ASSERT_TRUE(run->end);
    EXPECT_EQ(*run->end, UploadEnd::Done);
  }
  EXPECT_EQ(one.most_at_once, 1);
  EXPECT_GT(many.most_at_once, 1);
  EXPECT_LE(many.most_at_once, static_cast<int>(CHUNK_PUTS_IN_FLIGHT));

  ASSERT_EQ(one.bodies.size(), CHUNKS);
  EXPECT_EQ(many.bodies, one.bodies) << "byte for byte the same objects";
  std::string joined;
  std::uint64_t sealed_total = 0;
  for (const auto& [i, body] : one.bodies) {
    auto plain = opened(i, body);
    ASSERT_TRUE(plain) << "chunk " << i << " opens under its own prefix";
    joined += *plain;
    sealed_total += body.size();
    EXPECT_EQ(test::read_file(catalog_.upload_dir() / param_.object_key / std::to_string(i)), body);
  }
  EXPECT_EQ(joined, content_);
  EXPECT_EQ(one.reported, sealed_total);
  EXPECT_EQ(many.reported, sealed_total);
}

// Whichever chunk the store refuses, the upload fails with that refusal's key, every chunk it did store
// is the one a sequential upload stores, and no PUT is left running.
TEST_F(ChunkPutsTest, AChunkTheStoreRefusesFailsTheFileAlike) {
  const UploadRun whole = upload(1, std::nullopt);
  for (std::uint64_t refused : {std::uint64_t{0}, std::uint64_t{3}, CHUNKS - 1}) {
    for (std::size_t in_flight : {std::size_t{1}, CHUNK_PUTS_IN_FLIGHT}) {
      SCOPED_TRACE("chunk " + std::to_string(refused) + ", in flight " + std::to_string(in_flight));
      const UploadRun run = upload(in_flight, refused);
      ASSERT_FALSE(run.end);
      EXPECT_EQ(run.end.error().key(), "error.object.storage.put.object.unknown");
      EXPECT_FALSE(run.bodies.contains(refused));
      for (const auto& [i, body] : run.bodies) EXPECT_EQ(body, whole.bodies.at(i)) << "chunk " << i;
      if (in_flight == 1) {
        EXPECT_EQ(run.bodies.size(), refused) << "one at a time, nothing after the refused chunk goes out";
      }
    }
  }
}

// A stop while PUTs are in flight: the upload ends Stopped once the PUTs held at the store are cut off,
// no PUT starts after the stop, the chunks stored are a run from chunk 0, and no chunk file is left of a
// chunk that was sealed but not stored.
TEST_F(ChunkPutsTest, AStopEndsTheUploadOnceNoPutIsInFlight) {
  std::atomic<bool> stop{false};
  std::atomic<int> arrived{0};
  std::atomic<int> answered{0};
  ChunkStore store(std::nullopt, false);
  // The first PUT to arrive stops the upload, and every PUT is held a while: none is answered before
  // the stop, so no PUT beyond those in flight can start.
  LocalServer server(
      [&](const httplib::Request& req, httplib::Response& res) {
        ++arrived;
        stop = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        store.handle(req, res);
        ++answered;
      },
      service_text("local_cert"), service_text("local_key"));
  FileUploadParameter param = param_;
  param.store_id = catalog_.add_store("127.0.0.1:" + std::to_string(server.port()));
  const UploadControl control{.keep_going = [&] { return !stop.load(); }, .puts_in_flight = CHUNK_PUTS_IN_FLIGHT};

  const Result<UploadEnd> end = upload_file(catalog_.ctx(), param, control);
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, UploadEnd::Stopped);
  // The stop cuts the PUTs in flight off rather than wait for their answers; none starts after it.
  EXPECT_LE(arrived, static_cast<int>(CHUNK_PUTS_IN_FLIGHT)) << "a PUT started after the stop";
  // A PUT cut off after its body had gone out may still be stored by the server, unknown to the upload;
  // what the upload keeps is only the chunk files of PUTs the store answered.
  std::set<std::string> stored;
  for (const auto& [i, body] : store.bodies()) stored.insert(std::to_string(i));
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(catalog_.upload_dir() / param.object_key, ec)) {
    EXPECT_TRUE(stored.contains(entry.path().filename().string())) << entry.path() << " kept, never stored";
  }
}

}  // namespace
}  // namespace orvel_depot_lib::gfile
