// One upload task from waiting to done or failed, on a catalog of its own: chunk objects and chunk
// files, the recorded statuses and message keys, the progress entry, and a retry after a failure.
#include "app/gfile/upload/upload_task.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "app/gfile/progress.h"
#include "app/gfile/upload/chunk_writer.h"
#include "app/gfile/upload/chunked_upload.h"
#include "app/gfile/transfer/running_transfers.h"
#include "app/gfile/upload/upload_tasks.h"
#include "tests/upload/upload_fixture.h"

namespace orvel_depot_lib::gfile {
namespace {

using test::LocalServer;
using test::QueuedFile;
using test::service_text;

constexpr std::uint64_t MIB4 = 4'194'304;

class UploadTask : public ::testing::Test {
 protected:
  // Handles the task with a sink that counts the reported bytes.
  Result<void> handle(const QueuedFile& q) {
    return handle_upload_file_task(catalog_.ctx(), *q.task.id,
                                   [this](std::string_view, std::size_t n) { reported_ += n; }, stop_);
  }
  void expect_status(const QueuedFile& q, std::uint8_t status, const std::string& err_msg) {
    auto task = catalog_.task(*q.task.id);
    auto file = catalog_.file(*q.info.id);
    ASSERT_TRUE(task && file);
    EXPECT_EQ(task->status, status);
    EXPECT_EQ(task->err_msg, err_msg);
    EXPECT_EQ(file->status, status);
    EXPECT_FALSE(progress_get(*q.task.id)) << "the progress entry stays";
  }
  // Points the file of `q` at the s3rver store, which accepts its chunks.
  void move_to_s3rver(const QueuedFile& q) {
    auto moved = FileInfoTable::select_by_id(catalog_.ctx().db, *q.info.id);
    ASSERT_TRUE(moved && *moved);
    (*moved)->store_id = catalog_.s3_store();
    ASSERT_TRUE(FileInfoTable::update_by_column(catalog_.ctx().db, **moved, "id"));
  }

  test::UploadCatalog catalog_;
  runtime::StopSignal stop_;
  std::atomic<std::uint64_t> reported_{0};
};

TEST_F(UploadTask, EverySizeBecomesItsChunkObjectsAndFilesAndOpensToTheSource) {
  for (std::uint64_t size : std::initializer_list<std::uint64_t>{0, 1, 16383, 16384, 16385, MIB4 - 1, MIB4, MIB4 + 1, 3 * MIB4 + 5}) {
    SCOPED_TRACE(size);
    const std::string content = test::random_content(size, static_cast<unsigned>(size));
    const QueuedFile q = catalog_.queue_file("f" + std::to_string(size), content, catalog_.s3_store());
    reported_ = 0;
    ASSERT_TRUE(handle(q));
    expect_status(q, 1, "");
    const std::uint64_t chunks = std::max<std::uint64_t>(1, (size + MIB4 - 1) / MIB4);
    EXPECT_EQ(catalog_.opened_objects(q, chunks), content);
    EXPECT_FALSE(catalog_.object(*q.info.object_key + "/" + std::to_string(chunks)));
    std::uint64_t sealed_total = 0;
    for (std::uint64_t i = 0; i < chunks; ++i) {
      const auto object = catalog_.object(*q.info.object_key + "/" + std::to_string(i));
      const std::uint64_t plain = std::min(MIB4, size - i * MIB4);
      ASSERT_TRUE(object);
      EXPECT_EQ(object->size(), sealed_chunk_len(plain, 16384));
      EXPECT_EQ(test::read_file(catalog_.upload_dir() / *q.info.object_key / std::to_string(i)), *object);
      sealed_total += object->size();
    }
    EXPECT_EQ(static_cast<std::int64_t>(sealed_total), *q.task.cipher_total);
    EXPECT_EQ(reported_, sealed_total);
  }
}

// The chunks of an upload go over the few connections its PUTs in flight opened, and later uploads
// reuse them: no connect and no TLS handshake per chunk or per file. The later files are of one chunk,
// so each sends one PUT at a time and finds a kept connection however many the first upload ran at once.
TEST_F(UploadTask, UploadsShareTheirConnectionsToTheStore) {
  const QueuedFile first = catalog_.queue_file("first", test::random_content(3 * MIB4 + 5, 11), catalog_.s3_store());
  const std::uint64_t before = http::connections_opened();
  ASSERT_TRUE(handle(first));
  expect_status(first, 1, "");
  // One connection per PUT in flight at most: the file has four chunks.
  EXPECT_LE(http::connections_opened() - before, 4U);
  const std::uint64_t after_first = http::connections_opened();
  std::vector<std::pair<QueuedFile, std::string>> later;
  for (int i = 0; i < 3; ++i) {
    std::string content = test::random_content(MIB4 - 1, 20 + i);
    later.emplace_back(catalog_.queue_file("later" + std::to_string(i), content, catalog_.s3_store()), std::move(content));
    ASSERT_TRUE(handle(later.back().first));
    expect_status(later.back().first, 1, "");
  }
  EXPECT_EQ(http::connections_opened(), after_first);
  for (const auto& [q, content] : later) EXPECT_EQ(catalog_.opened_objects(q, 1), content);
}

// Chunk 0 is the plain format: segments under prefix ‖ counter ‖ flag straight from libsodium. Chunk 1
// is sealed under its own prefix, never under the file's.
TEST_F(UploadTask, ChunkZeroMatchesLibsodiumAndLaterChunksHaveTheirOwnPrefix) {
  const std::string content = test::random_content(MIB4 + 20000, 3);
  const QueuedFile q = catalog_.queue_file("vector", content, catalog_.s3_store());
  ASSERT_TRUE(handle(q));
  const auto key = catalog_.chunk_key();
  const auto prefix = *parse_nonce_prefix(catalog_.stored_nonce(q));

  const auto expected = [&](const NoncePrefix& p, std::string_view plain) {
    std::string out;
    for (std::size_t k = 0, off = 0; off < plain.size() || (plain.empty() && k == 0); ++k, off += 16384) {
      const std::size_t n = std::min<std::size_t>(16384, plain.size() - off);
      std::uint8_t nonce[24];
      std::copy(p.begin(), p.end(), nonce);
      nonce[19] = static_cast<std::uint8_t>(k >> 24);
      nonce[20] = static_cast<std::uint8_t>(k >> 16);
      nonce[21] = static_cast<std::uint8_t>(k >> 8);
      nonce[22] = static_cast<std::uint8_t>(k);
      nonce[23] = off + n >= plain.size() ? 1 : 0;
      std::string seg(n + 16, '\0');
      unsigned long long len = 0;
      crypto_aead_xchacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char*>(seg.data()), &len,
                                                 reinterpret_cast<const unsigned char*>(plain.data() + off), n,
                                                 nullptr, 0, nullptr, nonce, key.data());
      out += seg;
      if (plain.empty()) break;
    }
    return out;
  };
  EXPECT_EQ(catalog_.object(*q.info.object_key + "/0"), expected(prefix, std::string_view(content).substr(0, MIB4)));
  const std::string_view tail = std::string_view(content).substr(MIB4);
  const auto chunk1 = catalog_.object(*q.info.object_key + "/1");
  EXPECT_NE(chunk1, expected(prefix, tail));
  NoncePrefix own = prefix;
  own[18] ^= 1;
  EXPECT_EQ(chunk1, expected(own, tail));
}

TEST_F(UploadTask, RefusingStoresAreRecordedAsFailuresAndARetryStartsClean) {
  struct Case {
    int status;
    std::string key;
  };
  for (const Case& c : {Case{403, "error.object.storage.put.object.forbidden"},
                        Case{500, "error.object.storage.put.object.unknown"}}) {
    SCOPED_TRACE(c.status);
    std::atomic<int> puts{0};
    LocalServer server([&](const auto&, auto& res) { ++puts; res.status = c.status; }, service_text("local_cert"),
                       service_text("local_key"));
    const std::string store = catalog_.add_store("127.0.0.1:" + std::to_string(server.port()));
    const std::string content = test::random_content(MIB4 + 1);
    const QueuedFile q = catalog_.queue_file("refused" + std::to_string(c.status), content, store);
    ASSERT_TRUE(handle(q));
    expect_status(q, 8, c.key);
    // Both chunks may have been in flight: three attempts of each that went out, and no other request.
    EXPECT_TRUE(puts == PUT_ATTEMPTS || puts == 2 * PUT_ATTEMPTS) << puts;

    // The same task again, now towards a store that accepts it.
    move_to_s3rver(q);
    ASSERT_TRUE(handle(q));
    expect_status(q, 1, "");
    EXPECT_EQ(catalog_.opened_objects(q, 2), content);
  }
}

// The next chunks are sealed into their chunk files while earlier ones are on the wire. A store that
// refuses chunk 1 fails the upload with its error after three attempts of that chunk; the chunks in
// flight beside it go out once each, and the failed upload leaves none of its chunk files behind,
// neither those it put nor those sealed ahead.
TEST_F(UploadTask, AChunkRefusedMidUploadLeavesNoChunkFile) {
  std::mutex m;
  std::map<std::string, int> puts;  // PUTs by chunk index
  LocalServer server(
      [&](const httplib::Request& req, httplib::Response& res) {
        const std::string index = req.path.substr(req.path.rfind('/') + 1);
        const std::lock_guard lock(m);
        ++puts[index];
        res.status = index == "1" ? 500 : 200;
      },
      service_text("local_cert"), service_text("local_key"));
  const std::string store = catalog_.add_store("127.0.0.1:" + std::to_string(server.port()));
  const QueuedFile q = catalog_.queue_file("refused-later", test::random_content(3 * MIB4 + 5, 5), store);
  ASSERT_TRUE(handle(q));
  expect_status(q, 8, "error.object.storage.put.object.unknown");
  {
    const std::lock_guard lock(m);
    EXPECT_EQ(puts["1"], PUT_ATTEMPTS);
    EXPECT_EQ(puts["0"], 1);
    for (const auto& [index, attempts] : puts) {
      if (index != "1") {
        EXPECT_EQ(attempts, 1) << "chunk " << index;
      }
    }
  }
  EXPECT_FALSE(std::filesystem::exists(catalog_.upload_dir() / *q.info.object_key));
}

// A failure that cannot be written into the rows (the catalog refuses the write, as it does on a full
// disk) is still shown: the task list reports the task failed with the upload's own error, and nothing
// of it shows it uploading. The task's next run speaks for itself again.
TEST_F(UploadTask, AFailureThatCannotBeRecordedIsListedAsTheFailureItWas) {
  LocalServer server([&](const auto&, auto& res) { res.status = 500; }, service_text("local_cert"),
                     service_text("local_key"));
  const std::string store = catalog_.add_store("127.0.0.1:" + std::to_string(server.port()));
  const QueuedFile q = catalog_.queue_file("unrecorded", test::random_content(2 * MIB4, 6), store);
  ASSERT_TRUE(catalog_.ctx().db.exec("create trigger refuse_failed before update on file_upload_task when "
                                     "new.status = 8 begin select raise(abort, 'database or disk is full'); end"));
  const auto list = [&] {
    PagedResult<FileUploadTask> page;
    page.records = {*catalog_.task(*q.task.id)};
    page.total = 1;
    auto listed = handle_query_upload_task_result(catalog_.ctx(), page, 1, 10);
    EXPECT_TRUE(listed && listed->records.size() == 1);
    return listed && listed->records.size() == 1 ? listed->records[0] : TaskProgressResult{};
  };

  EXPECT_FALSE(handle(q)) << "the failure could not be recorded";
  EXPECT_EQ(catalog_.task(*q.task.id)->status, TASK_UPLOADING);
  EXPECT_FALSE(std::filesystem::exists(catalog_.upload_dir() / *q.info.object_key));
  EXPECT_FALSE(progress_get(*q.task.id));
  const TaskProgressResult shown = list();
  EXPECT_EQ(shown.status, TASK_FAILED);
  EXPECT_EQ(shown.err_msg, "error.object.storage.put.object.unknown");

  ASSERT_TRUE(catalog_.ctx().db.exec("drop trigger refuse_failed"));
  move_to_s3rver(q);
  ASSERT_TRUE(handle(q));
  expect_status(q, 1, "");
  EXPECT_EQ(list().status, TASK_DONE);
}

// Chunk lengths that are no whole number of pages put every read and write after the first chunk at an
// unaligned offset, which takes the cached path instead of direct I/O: the objects still open to the
// source, and each chunk file equals its object.
TEST_F(UploadTask, ChunksAtUnalignedOffsetsStillBecomeTheSource) {
  constexpr std::uint64_t CHUNK = 10'000;
  const std::string content = test::random_content(2 * CHUNK + 4097, 9);
  const QueuedFile q = catalog_.queue_file("unaligned", content, catalog_.s3_store());
  const FileUploadParameter param{.file_id = *q.info.id,
                                  .store_id = catalog_.s3_store(),
                                  .chunk_len = CHUNK,
                                  .buffer_len = 16384,
                                  .size = content.size(),
                                  .nonce = *q.meta.nonce,
                                  .file_path = q.path,
                                  .object_key = *q.info.object_key};
  auto uploaded = upload_file(catalog_.ctx(), param);
  ASSERT_TRUE(uploaded);
  EXPECT_EQ(*uploaded, UploadEnd::Done);
  EXPECT_EQ(catalog_.opened_objects(q, 3), content);
  EXPECT_FALSE(catalog_.object(*q.info.object_key + "/3"));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(test::read_file(catalog_.upload_dir() / *q.info.object_key / std::to_string(i)),
              catalog_.object(*q.info.object_key + "/" + std::to_string(i)));
  }
}

TEST_F(UploadTask, AMissingStoreOrSourceOrKeyIsRecordedWithItsKey) {
  const std::string content = test::random_content(20000);
  const QueuedFile no_store = catalog_.queue_file("nostore", content, "01NOSTOREROW0000000000000");
  ASSERT_TRUE(handle(no_store));
  expect_status(no_store, 8, "error.store.not.exists");
  EXPECT_FALSE(std::filesystem::exists(catalog_.upload_dir() / *no_store.info.object_key))
      << "the chunk file written before the store was looked up stays";

  const QueuedFile gone = catalog_.queue_file("gone", content, catalog_.s3_store());
  std::filesystem::remove(gone.path);
  ASSERT_TRUE(handle(gone));
  expect_status(gone, 8, "error.io.error");

  const QueuedFile shrunk = catalog_.queue_file("shrunk", content, catalog_.s3_store());
  std::filesystem::resize_file(shrunk.path, 100);
  ASSERT_TRUE(handle(shrunk));
  expect_status(shrunk, 8, "error.io.error");
  EXPECT_FALSE(catalog_.object(*shrunk.info.object_key + "/0"));

  // The next start of the program, before the password: the key is locked.
  const QueuedFile locked = catalog_.queue_file("locked", content, catalog_.s3_store());
  auto reopened = catalog_.catalog().reopen();
  ASSERT_TRUE(reopened);
  ASSERT_TRUE(handle_upload_file_task(*reopened, *locked.task.id, {}, stop_));
  expect_status(locked, 8, "error.object.storage.crypt.decrypt");
}

// The source changes while chunk 0 is on its way: the store's own server truncates or removes it. The
// file has more chunks than can be read ahead of the PUTs, so some are read after the change: the
// upload fails, and no chunk goes out beyond those already in flight when the change came.
TEST_F(UploadTask, ASourceThatShrinksOrVanishesMidUploadFailsTheUpload) {
  for (bool remove : {false, true}) {
    SCOPED_TRACE(remove);
    const std::string content = test::random_content((CHUNK_PUTS_IN_FLIGHT + 2) * MIB4 + 7);
    std::string path;
    std::atomic<int> puts{0};
    LocalServer server(
        [&](const httplib::Request& req, httplib::Response& res) {
          if (req.method == "PUT" && puts++ == 0) {
            if (remove) std::filesystem::remove(path);
            else std::filesystem::resize_file(path, MIB4 + 10);
          }
          res.status = 200;
        },
        service_text("local_cert"), service_text("local_key"));
    const std::string store = catalog_.add_store("127.0.0.1:" + std::to_string(server.port()));
    const QueuedFile q = catalog_.queue_file(remove ? "vanishes" : "shrinks", content, store);
    path = q.path;
    ASSERT_TRUE(handle(q));
    expect_status(q, 8, "error.io.error");
    EXPECT_LE(puts, static_cast<int>(CHUNK_PUTS_IN_FLIGHT)) << "no chunk read or put after the change is sent";
  }
}

// A source replaced by a FIFO after it was queued (before a restart, say) fails its upload at once
// instead of holding a worker until some writer opens the FIFO.
TEST_F(UploadTask, ASourceThatBecameAFifoFailsWithoutWaitingForAWriter) {
  const QueuedFile q = catalog_.queue_file("pipe.mp4", "x", catalog_.s3_store());
  std::filesystem::remove(q.path);
  ASSERT_EQ(::mkfifo(q.path.c_str(), 0600), 0);
  auto handled = std::async(std::launch::async, [&] { return handle(q); });
  const bool answered = handled.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  EXPECT_TRUE(answered) << "the upload waits on its source";
  if (!answered) ::close(::open(q.path.c_str(), O_WRONLY | O_NONBLOCK));
  ASSERT_TRUE(handled.get());
  expect_status(q, 8, "error.io.error");
}

// Each run seals under a nonce of its own, so a task queued twice must not run twice over: a second
// run while the first goes, or after it finished, leaves the task, its nonce and its objects alone.
TEST_F(UploadTask, ATaskQueuedTwiceRunsOnce) {
  const std::string content = test::random_content(MIB4 + 7);
  const QueuedFile q = catalog_.queue_file("twice.bin", content, catalog_.s3_store());

  {
    const Transfer first = running_transfers().enter(*q.info.id, *q.task.id);  // the first run, still going
    ASSERT_TRUE(first.entered());
    const std::string created_nonce = catalog_.stored_nonce(q);
    ASSERT_TRUE(handle(q));
    EXPECT_EQ(catalog_.task(*q.task.id)->status, 0) << "the second run took the task up";
    EXPECT_EQ(catalog_.stored_nonce(q), created_nonce);
    EXPECT_FALSE(catalog_.object(*q.info.object_key + "/0"));
  }

  ASSERT_TRUE(handle(q));
  expect_status(q, 1, "");
  const std::string done_nonce = catalog_.stored_nonce(q);
  const auto chunk0 = catalog_.object(*q.info.object_key + "/0");
  ASSERT_TRUE(chunk0);
  ASSERT_TRUE(handle(q));
  expect_status(q, 1, "");
  EXPECT_EQ(catalog_.stored_nonce(q), done_nonce) << "a finished upload was sealed anew";
  EXPECT_TRUE(catalog_.object(*q.info.object_key + "/0") == chunk0) << "chunk 0 was sent again";
  EXPECT_TRUE(catalog_.opened_objects(q, 2) == content);
}

TEST_F(UploadTask, RowsThatAreMissingEndTheHandlingWithTheirErrors) {
  EXPECT_EQ(handle_upload_file_task(catalog_.ctx(), "01NOTASK000000000000000000", {}, stop_).error(),
            AppErrorKind::UploadTaskNotExistsError);

  const QueuedFile no_file = catalog_.queue_file("nofile", "x", catalog_.s3_store());
  ASSERT_TRUE(FileInfoTable::delete_by_column(catalog_.ctx().db, "id", db::DbValue(*no_file.info.id)));
  EXPECT_EQ(handle(no_file).error(), AppErrorKind::FileNotExists);
  EXPECT_EQ(catalog_.task(*no_file.task.id)->status, 0);

  const QueuedFile no_meta = catalog_.queue_file("nometa", "x", catalog_.s3_store());
  ASSERT_TRUE(FileMetaTable::delete_by_column(catalog_.ctx().db, "file_id", db::DbValue(*no_meta.info.id)));
  EXPECT_EQ(handle(no_meta).error(), AppErrorKind::FileMetaNotExists);
  EXPECT_EQ(catalog_.task(*no_meta.task.id)->status, 3);
  EXPECT_FALSE(progress_get(*no_meta.task.id));
}

// A record from elsewhere (a sync peer) whose upload could never end or would write outside the upload
// folder is refused before anything is created.
TEST_F(UploadTask, UnusableParametersAreRefusedBeforeAnythingIsWritten) {
  FileUploadParameter good{.file_id = "f", .store_id = catalog_.s3_store(), .chunk_len = MIB4, .buffer_len = 16384,
                           .size = 1, .nonce = std::string(38, 'a'), .file_path = "/nonexistent", .object_key = "K1"};
  auto bad = [&](auto change) {
    FileUploadParameter p = good;
    change(p);
    return upload_bytes(catalog_.ctx(), p, as_bytes("x"));
  };
  EXPECT_EQ(bad([](auto& p) { p.chunk_len = 0; }).error(), AppErrorKind::InvalidParameter);
  EXPECT_EQ(bad([](auto& p) { p.buffer_len = 0; }).error(), AppErrorKind::InvalidParameter);
  EXPECT_EQ(bad([](auto& p) { p.object_key = ".."; }).error(), AppErrorKind::InvalidParameter);
  EXPECT_EQ(bad([](auto& p) { p.object_key = "a/../../b"; }).error(), AppErrorKind::InvalidParameter);
  EXPECT_EQ(bad([](auto& p) { p.nonce = "zz"; }).error(), AppErrorKind::InvalidParameter);
  EXPECT_FALSE(std::filesystem::exists(catalog_.upload_dir() / ".." / "b"));
  EXPECT_TRUE(upload_bytes(catalog_.ctx(), good, as_bytes("x")));
}

TEST(UploadParameter, TextFormEscapesQuotesAndBackslashesAndShowsNonceAndPathByLengthOnly) {
  const FileUploadParameter p{.file_id = "F",
                              .upload_task_id = "",
                              .store_id = R"(S\ "q")",
                              .chunk_len = 4,
                              .buffer_len = 2,
                              .size = 9,
                              .nonce = "ab",
                              .file_path = R"(C:\a "b")",
                              .object_key = "F"};
  EXPECT_EQ(p.text(),
            R"(FileUploadParameter { file_id: "F", upload_task_id: "", store_id: "S\\ \"q\"", chunk_len: 4, )"
            R"(buffer_len: 2, size: 9, nonce: <redacted 2 bytes>, file_path: <redacted 8 bytes>, )"
            R"(object_key: "F" })");
}

}  // namespace
}  // namespace orvel_depot_lib::gfile
