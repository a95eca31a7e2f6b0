/*
 * Runs download tasks against a store of sealed chunks and checks what ends up in the task row,
 * the download folder and the file's chunk folder. A file is added to the catalog, its stored
 * objects or working folder are altered where the case calls for it, and its task is then run by
 * id. Intact content must come back byte for byte, while damaged content must fail with one error
 * key and leave no destination. The last test leaves out the task and feeds a ChunkOpener
 * directly, collecting the plain bytes in a sink.
 */
#include "app/gfile/download/download_file.h"

#include <gtest/gtest.h>

#include "app/gfile/direct_io.h"
#include "app/gfile/download/chunk_decrypt.h"
#include "app/gfile/download/download_tasks.h"
#include "app/gfile/download/download_worker.h"
#include "app/gfile/download/object_fetch.h"
#include "app/gfile/commands/download_commands.h"
#include "tests/download/download_fixture.h"

namespace orvel_depot_lib::gfile {
namespace {

using test::read_file;
using test::random_content;

class Download : public test::DownloadCatalog {
 protected:
  // Runs the file's task as a worker does; the task row afterwards.
  serial::FileDownloadTask run_task(const test::StoredFile& f) {
    // The row has to be in the table before the run, because the worker gets only the task's id.
    // The result is then read from the table again, since the object here still holds the state
    // from before the run.
    auto task = new_file_download_task(f.id, root_bytes(),
                                       *f.info.size);
    EXPECT_TRUE(task);
    EXPECT_TRUE(FileDownloadTaskTable::insert(ctx().db, *task));
    run_download_task(ctx(), *task->id);
    auto row = FileDownloadTaskTable::select_by_id(ctx().db, *task->id);
    EXPECT_TRUE(row && *row);
    return **row;
  }
};

TEST_F(Download, FilesComeBackBitExactInTheirCatalogFolders) {
  const std::string top = add_folder("A");
  const std::string inner = add_folder("B", top);
  struct Case { std::string name; std::size_t size; std::string pid; };
  // The sizes sit on the edges of the format: no chunk at all, a single byte, exactly one segment
  // and one byte more, exactly one chunk, and two whole chunks with a short third.
  const std::vector<Case> cases = {
      {"empty.bin", 0, "0"},
      {"one.bin", 1, top},
      {"segment.bin", BUFFER_LEN, inner},
      {"segment-plus.bin", BUFFER_LEN + 1, inner},
      {"chunk.bin", CHUNK_LEN, "0"},
      {"chunks.bin", 2 * CHUNK_LEN + 12'345, inner},
  };
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.name);
    const auto f = add_file(c.name, random_content(c.size, 7 + n), c.pid);
    const auto task = run_task(f);
    EXPECT_EQ(task.status, TASK_DONE);
    EXPECT_EQ(task.err_msg, "");
    EXPECT_EQ(task.progress, c.size);
    std::filesystem::path expected = download_root();
    if (c.pid == top) expected /= "A";
    if (c.pid == inner) expected = expected / "A" / "B";
    expected /= c.name;
    EXPECT_EQ(read_file(expected), f.content);
    // The chunk files stay for the stream cache, and no temporary is left anywhere.
    std::vector<std::string> chunk_files;
    // Counts a started chunk as a chunk and adds none at an exact edge: CHUNK_LEN bytes give only
    // _0, 2 * CHUNK_LEN + 12'345 give _0 to _2, and an empty file gives no names.
    for (std::uint64_t i = 0; i * CHUNK_LEN < c.size; ++i) chunk_files.push_back(f.id + "_" + std::to_string(i) + ".enc");
    EXPECT_EQ(names_in(chunk_dir(f.id)), chunk_files);
  }
  for (const auto& name : names_in(download_root())) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
}

// Chunk temporaries that a cut-off run left in the file's working folder go when its download is taken
// up again; the one of a chunk that a fetch of this run is writing stays, and so does every other name.
TEST_F(Download, ATakenUpDownloadRemovesTheChunkTemporariesACutOffRunLeft) {
  // Five bytes past two whole chunks make three chunks, 0 to 2. The names with 5 and 7 below
  // therefore belong to chunks this run does not fetch.
  const auto f = add_file("again.bin", random_content(2 * CHUNK_LEN + 5, 31));
  const auto dir = chunk_dir(f.id);
  std::filesystem::create_directories(dir);
  const std::vector<std::string> left{f.id + "_0.enc.tmp-0123456789abcdef", f.id + "_2.enc.tmp-fedcba9876543210",
                                      f.id + "_1.dat.tmp-00112233445566aa"};
  const std::string in_flight = f.id + "_7.dat.tmp-aabbccddeeff0011";
  const std::vector<std::string> kept{f.id + "_5.enc", "notes.tmp-odd", in_flight};
  for (const auto& name : left) orvel_depot_lib::testing::write_file(dir / name, "cut off");
  for (const auto& name : kept) orvel_depot_lib::testing::write_file(dir / name, "kept");
  {
    // The lock's name is the file id and chunk index without a suffix. Holding it marks the
    // temporary of chunk 7 as being written, so it must outlive the run; as the file has no such
    // chunk, the run does not need this lock itself.
    const auto writing = chunk_locks().acquire(f.id + "_7");
    EXPECT_EQ(run_task(f).status, TASK_DONE);
  }
  std::vector<std::string> expected{f.id + "_0.enc", f.id + "_1.enc", f.id + "_2.enc", f.id + "_5.enc",
                                    in_flight, "notes.tmp-odd"};
  // The file id decides whether its names come before or after "notes.tmp-odd", so the order is
  // settled by sorting instead of being written out.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dir), expected);
}

TEST_F(Download, DamagedObjectsAreRefusedAndLeaveNothingCurrent) {
  struct Case {
    const char* what;
    // False only for the swap, where chunk 0 is replaced as well. In the other cases the damage is
    // in chunk 1, so chunk 0 still opens and its chunk file is expected to stay.
    bool first_chunk_good;
    std::function<std::vector<std::string>(const std::vector<std::string>&)> damage;  // sealed chunks → stored
  };
  // The stored length of a full segment: its plain bytes and its tag. Cutting a chunk to a
  // multiple of this leaves complete segments only, so the missing end must be noticed without any
  // segment being broken.
  const std::size_t piece = BUFFER_LEN + SEGMENT_TAG_LEN;
  const std::vector<Case> cases = {
      {"one flipped byte", true, [](auto c) { c[1][1000] ^= 0x01; return c; }},
      {"two chunks swapped", false, [](auto c) { std::swap(c[0], c[1]); return c; }},
      {"a truncated object", true, [](auto c) { c[1].resize(c[1].size() - 7); return c; }},
      {"the final segment missing", true, [&](auto c) { c[1].resize(c[1].size() - (c[1].size() % piece)); return c; }},
      {"an extra segment appended", true, [&](auto c) { c[1] += c[1].substr(0, piece); return c; }},
      {"an empty object", true, [](auto c) { c[1].clear(); return c; }},
      {"an object longer than any chunk", true, [](auto c) { c[1] += c[1]; return c; }},
  };
  for (std::size_t n = 0; n < cases.size(); ++n) {
    SCOPED_TRACE(cases[n].what);
    const auto f = add_file("damaged" + std::to_string(n) + ".bin", random_content(CHUNK_LEN + 100'000, 50 + n));
    // The damage works on copies of both sealed chunks, which lets one case exchange them. Each
    // swapped object is intact in itself and is wrong only for the index it is stored under.
    const auto stored = cases[n].damage({sealed_chunk(f, 0), sealed_chunk(f, 1)});
    put_raw(*f.info.object_key + "/0", stored[0]);
    put_raw(*f.info.object_key + "/1", stored[1]);
    ::testing::internal::CaptureStderr();
    const auto task = run_task(f);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(task.status, TASK_FAILED);
    EXPECT_EQ(task.err_msg, "error.file.chunk.decrypt");
    EXPECT_NE(err.find("decrypt_next error: "), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(download_root() / f.id));
    EXPECT_TRUE(names_in(download_root()).empty());
    // Only a chunk that decrypted may stay as a chunk file.
    const std::vector<std::string> kept =
        cases[n].first_chunk_good ? std::vector<std::string>{f.id + "_0.enc"} : std::vector<std::string>{};
    EXPECT_EQ(names_in(chunk_dir(f.id)), kept);
  }
}

// Plain bytes collected into a string.
class TextSink final : public PlainSink {
 public:
  // The pointer holds until the next call, which may move the buffer. A commit takes its bytes
  // from the start of this room, so it must not exceed the size last asked for.
  std::uint8_t* room(std::size_t n) override {
    room_.resize(n);
    return room_.data();
  }
  bool commit(std::size_t n) override {
    text.append(reinterpret_cast<const char*>(room_.data()), n);
    return true;
  }
  std::string text;

 private:
  Bytes room_;
};

// A chunk opened while it arrives, in pieces that cut its segments anywhere, comes out as the whole
// chunk does, and every damage is refused whatever the pieces.
TEST_F(Download, ChunkOpenedAsItArrivesWhateverThePieces) {
  // Three full segments and a last one of 123 plain bytes, so the final segment is shorter than
  // the others and the modulo below cuts off exactly that one.
  const auto f = add_file("pieces.bin", random_content(3 * BUFFER_LEN + 123, 9));
  const std::string sealed = sealed_chunk(f, 0);
  const std::size_t piece = BUFFER_LEN + SEGMENT_TAG_LEN;
  const std::vector<std::pair<const char*, std::function<void(std::string&)>>> damages = {
      {"intact", [](std::string&) {}},
      {"a flipped byte in the first segment", [](std::string& c) { c[10] ^= 0x01; }},
      {"a flipped tag byte of the last segment", [](std::string& c) { c.back() ^= 0x01; }},
      {"cut inside the last segment", [](std::string& c) { c.resize(c.size() - 7); }},
      {"the final segment missing", [&](std::string& c) { c.resize(c.size() - c.size() % piece); }},
      {"an extra segment appended", [&](std::string& c) { c += c.substr(0, piece); }},
      {"empty", [](std::string& c) { c.clear(); }},
  };
  // Steps of piece + 1 shift the cut by one byte each time: the first falls 1 byte into the second
  // segment, the next 2 bytes into the third. A step of 1 passes through every possible cut.
  for (const std::size_t step : {std::size_t{1}, std::size_t{4093}, piece, piece + 1, sealed.size()}) {
    for (const auto& [what, damage] : damages) {
      SCOPED_TRACE(std::string(what) + ", pieces of " + std::to_string(step));
      std::string bytes = sealed;
      damage(bytes);
      auto opener = ChunkOpener::begin(ctx(), f.meta, {.index = 0});
      ASSERT_TRUE(opener);
      AlignedBuffer arrived;
      TextSink sink;
      ::testing::internal::CaptureStderr();
      for (std::size_t at = 0; at < bytes.size(); at += step) {
        arrived.append(as_bytes(std::string_view(bytes).substr(at, step)));
        // The opener is given everything that has arrived so far, not just the new piece, and the
        // view is taken afresh after each append. Damage is not judged here: the verdict comes
        // from finish, which alone is told that nothing more will come. For the empty chunk this
        // loop does not run at all, and finish must refuse it by itself.
        opener->open_arrived(arrived.view(), sink);
      }
      const auto opened = opener->finish(arrived.view(), sink);
      const std::string err = ::testing::internal::GetCapturedStderr();
      // The collected text is compared only for the intact chunk. After a refusal just the error
      // is checked, not what the sink had received by then.
      if (std::string_view(what) == "intact") {
        ASSERT_TRUE(opened);
        EXPECT_EQ(sink.text, f.content);
      } else {
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().key(), "error.file.chunk.decrypt");
        EXPECT_NE(err.find("decrypt_next error: "), std::string::npos);
      }
    }
  }
}

}  // namespace
}  // namespace orvel_depot_lib::gfile
