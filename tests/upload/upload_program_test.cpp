// Uploads through the program itself: upload_files over its bridge, its workers, s3rver over TLS, a
// kill in the middle of an upload and the resumption after the next unlock.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>

#include "tests/support/small_filesystem.h"
#include "tests/transfer/gated_program.h"
#include "tests/upload/program_fixture.h"

namespace orvel_depot_lib::test {
namespace {

using nlohmann::json;

constexpr std::uint64_t MIB4 = 4'194'304;

class UploadProgram : public SetUpProgram {
 protected:
  std::string make_source(const std::string& name, const std::string& content) {
    const auto path = sources_.path() / name;
    write_file(path, content);
    return path.string();
  }
  // Every task's status, by task id.
  std::map<std::string, std::string> task_statuses() {
    std::map<std::string, std::string> out;
    for (auto& row : catalog_.rows("select id, status from file_upload_task")) out[row[0]] = row[1];
    return out;
  }
  bool all_tasks(const std::string& status) {
    auto statuses = task_statuses();
    return !statuses.empty() && std::all_of(statuses.begin(), statuses.end(), [&](auto& s) { return s.second == status; });
  }
  // The statuses the log shows task `id` passing through, in order.
  std::vector<std::string> status_trail(const std::string& log, const std::string& id) {
    std::vector<std::string> trail;
    if (log.find("insert into file_upload_task") != std::string::npos) trail.push_back("0");
    const std::regex update(R"(update file_upload_task set status=\?,mtime=\?,err_msg=\? where id=\? \| args: \[(\d+),\d+,"[^"]*",")" +
                            id + R"("\])");
    for (std::sregex_iterator it(log.begin(), log.end(), update), end; it != end; ++it) trail.push_back((*it)[1]);
    return trail;
  }
};

TEST_F(UploadProgram, FilesOfEverySizeBecomeTheirChunkObjects) {
  const std::vector<std::uint64_t> sizes{0, 1, 16383, 16384, 16385, MIB4 - 1, MIB4, MIB4 + 1, 3 * MIB4 + 5};
  std::map<std::string, std::string> contents;  // source path → content
  json paths = json::array();
  for (std::uint64_t size : sizes) {
    const std::string content = random_content(size, static_cast<unsigned>(size) + 11);
    const std::string path = make_source("s" + std::to_string(size) + ".bin", content);
    contents[path] = content;
    paths.push_back(path);
  }
  const json answer = run_->call("upload_files", {{"filePaths", paths}, {"toFolderId", "0"}});
  EXPECT_EQ(answer, json::parse(R"({"code":"SUCCESS","msg":null,"data":[]})"));
  ASSERT_TRUE(eventually([&] { return task_statuses().size() == sizes.size() && all_tasks("1"); }, 120s))
      << run_->output().substr(0, 4000);

  // The log is buffered: its last records may follow the catalog's rows by a moment.
  const std::vector<std::string> full_trail{"0", "3", "1"};
  const auto statuses = task_statuses();
  EXPECT_TRUE(eventually(
      [&] {
        const std::string log = run_->output();
        return std::all_of(statuses.begin(), statuses.end(),
                           [&](const auto& s) { return status_trail(log, s.first) == full_trail; });
      },
      10s));
  for (auto& [id, status] : statuses) EXPECT_EQ(status_trail(run_->output(), id), full_trail) << id;
  const auto files = catalog_.rows(
      "select f.object_key, f.size, f.status, m.nonce, m.chunk_len from file_info f join file_meta m on m.file_id = f.id");
  ASSERT_EQ(files.size(), sizes.size());
  std::multiset<std::string> opened;
  for (const auto& f : files) {
    const std::uint64_t size = std::stoull(f[1]);
    EXPECT_EQ(f[2], "1");
    const std::uint64_t chunks = std::max<std::uint64_t>(1, (size + MIB4 - 1) / MIB4);
    bool sizes_ok = true;
    opened.insert(bucket_->opened(f[0], f[3], chunks, sizes_ok));
    EXPECT_TRUE(sizes_ok) << size;
    EXPECT_FALSE(bucket_->object(f[0] + "/" + std::to_string(chunks))) << "no chunk beyond the last";
  }
  std::multiset<std::string> expected;
  for (auto& [path, content] : contents) expected.insert(content);
  EXPECT_TRUE(opened == expected);
}

// A kill in the middle of a long upload leaves the task unfinished; the next run sends it again once
// the password is given, and no run ever marks the file done with a chunk missing.
TEST_F(UploadProgram, AKilledUploadRunsAgainAfterTheNextUnlock) {
  const std::uint64_t size = 200ull << 20;
  const std::string content = random_content(size, 5);
  const std::string path = make_source("big.bin", content);
  ASSERT_EQ(run_->call("upload_files", {{"filePaths", {path}}, {"toFolderId", "0"}}).value("code", ""), "SUCCESS");
  ASSERT_TRUE(eventually([&] { return all_tasks("3"); }, 60s));  // running
  run_->kill();
  auto statuses = task_statuses();
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses.begin()->second, "3");
  EXPECT_EQ(catalog_.rows("select status from file_info")[0][0], "0");

  restart();
  ASSERT_TRUE(eventually([&] { return all_tasks("1"); }, 180s)) << run_->output().substr(0, 4000);
  const auto f = catalog_.rows("select f.object_key, m.nonce, f.status from file_info f join file_meta m on m.file_id = f.id");
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0][2], "1");
  bool sizes_ok = true;
  EXPECT_TRUE(bucket_->opened(f[0][0], f[0][1], 50, sizes_ok) == content);
  EXPECT_TRUE(sizes_ok);
}

// The ciphertext of the first `plain_len` plain bytes of a sealed chunk, its segment tags left out.
std::string ciphertext_of(const std::string& sealed, std::size_t plain_len) {
  std::string out;
  for (std::size_t off = 0; out.size() < plain_len && off < sealed.size(); off += 16384 + 16) {
    out += sealed.substr(off, std::min<std::size_t>(16384, plain_len - out.size()));
  }
  return out;
}

std::string xor_of(const std::string& a, const std::string& b) {
  std::string out(std::min(a.size(), b.size()), '\0');
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(a[i] ^ b[i]);
  return out;
}

// The upload stands still at a known chunk, held by the gate.
using GatedUploadProgram = GatedProgram<UploadProgram>;

// An upload killed after its chunk 0 was stored, whose source then changes in place, is sent again
// after the next unlock under a nonce of its own: the two stored chunk 0s share no keystream (their XOR
// is not the XOR of the two contents), and the file comes back as the changed content.
TEST_F(GatedUploadProgram, AnUploadTakenUpAgainSealsUnderAFreshNonce) {
  constexpr std::size_t SIZE = 24u << 20, CHANGED = 1u << 20;
  // The last chunk's PUT is held, so the upload is still running when chunk 0 has been stored.
  gate_.hold_when([](const StoreGate::Seen& s) {
    return s.method == "PUT" && s.key.ends_with("/5") ? StoreGate::Hold::Before : StoreGate::Hold::No;
  });
  const std::string first = random_content(SIZE, 21);
  const std::string path = make_source("resumed.bin", first);
  ASSERT_EQ(run_->call("upload_files", {{"filePaths", {path}}, {"toFolderId", "0"}}).value("code", ""),
            "SUCCESS");
  ASSERT_TRUE(gate_.wait_held(120s)) << "the upload's last chunk never came";
  const auto file = catalog_.rows("select id, object_key from file_info");
  ASSERT_EQ(file.size(), 1u);
  const std::string id = file[0][0], object_key = file[0][1];
  // Chunk 0 is not held: it is stored while the last chunk waits at the gate.
  std::optional<std::string> first_chunk;
  ASSERT_TRUE(
      eventually([&] { return (first_chunk = bucket_->object(object_key + "/0")).has_value(); }, 120s));
  run_->kill();
  gate_.release(false);
  ASSERT_EQ(task_statuses().begin()->second, "3") << "the upload ended before the kill";
  const std::string first_nonce = catalog_.rows("select nonce from file_meta")[0][0];
  // The chunk 0 that the store holds now is the one sealed under the stored nonce.
  first_chunk = bucket_->object(object_key + "/0");
  ASSERT_TRUE(first_chunk);

  const std::string second = random_content(CHANGED, 22) + first.substr(CHANGED);
  {
    std::fstream in_place(path, std::ios::in | std::ios::out | std::ios::binary);
    in_place.write(second.data(), CHANGED);
  }
  ASSERT_EQ(read_file(path), second);

  restart();
  ASSERT_TRUE(eventually([&] { return all_tasks("1"); }, 120s)) << run_->output().substr(0, 4000);
  const std::string second_nonce = catalog_.rows("select nonce from file_meta")[0][0];
  EXPECT_NE(second_nonce, first_nonce);
  EXPECT_TRUE(std::regex_match(second_nonce, std::regex("[0-9a-f]{38}")));
  const auto second_chunk = bucket_->object(object_key + "/0");
  ASSERT_TRUE(second_chunk);
  EXPECT_TRUE(xor_of(ciphertext_of(*first_chunk, CHANGED), ciphertext_of(*second_chunk, CHANGED)) !=
              xor_of(first.substr(0, CHANGED), second.substr(0, CHANGED)))
      << "both chunk 0s were sealed under one keystream";

  const std::filesystem::path download_dir = download_root_of(home_);
  ASSERT_EQ(run_->call("download_files", {{"fileIdList", {id}}}).value("code", ""), "SUCCESS");
  ASSERT_TRUE(eventually(
      [&] {
        const auto rows = catalog_.rows("select status from file_download_task");
        return rows.size() == 1 && rows[0][0] == "1";
      },
      120s))
      << run_->output().substr(0, 4000);
  EXPECT_TRUE(read_file(download_dir / "resumed.bin") == second);
}

TEST_F(UploadProgram, BadPathsAreAnsweredPerFileAndANonTextItemIsRefused) {
  const std::string good = make_source("good.txt", "hello");
  std::filesystem::create_directories(sources_.path() / "folder");
  const json answer = run_->call(
      "upload_files", {{"filePaths", {sources_.file("missing.txt"), good, sources_.file("folder")}}, {"toFolderId", "0"}});
  EXPECT_EQ(answer["data"], json::parse(R"([{"file_name":"missing.txt","error_msg":"error.io.error"},
                                            {"file_name":"folder","error_msg":"error.io.error"}])"));
  const json into_nothing =
      run_->call("upload_files", {{"filePaths", {good}}, {"toFolderId", "01ARZ3NDEKTSV4RRFFQ69G5FAV"}});
  EXPECT_EQ(into_nothing["data"], json::parse(R"([{"file_name":"good.txt","error_msg":"error.gfile.file.not.exists"}])"));
  auto refused = run_->post("upload_files", {{"filePaths", json::array({good, 5})}, {"toFolderId", "0"}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_TRUE(eventually([&] { return all_tasks("1"); }, 30s));
  EXPECT_EQ(task_statuses().size(), 1u) << "only the good file was queued";
}

// The program with its home on a file system of 64 MiB: an upload larger than that fills it with chunk
// files until a chunk cannot be written.
class UploadOnASmallDisk : public SetUpProgram {
 protected:
  void SetUp() override {
    if (!disk_.mounted()) GTEST_SKIP() << "no small file system for the home: " << disk_.failure();
    SetUpProgram::SetUp();
  }
  // The program goes before the file system its home is on.
  void TearDown() override { run_.reset(); }

  std::vector<std::vector<std::string>> tasks() { return catalog_.rows("select status, err_msg from file_upload_task"); }
  std::filesystem::path upload_dir() const {
    return std::filesystem::path(app_folders_of(home_).cache_dir) / "upload";
  }

  orvel_depot_lib::testing::SmallFilesystem disk_{home_.path(), 64ull << 20};
};

// The failed upload frees its chunk files before it records the failure, so the record fits: the task
// shows failed with the chunk write's error (in its row and in the running list), and the next run does
// not take it up again to fill the disk once more.
TEST_F(UploadOnASmallDisk, AnUploadLargerThanTheDiskFailsVisiblyAndFreesItsChunkFiles) {
  const auto source = sources_.path() / "large.bin";
  write_file(source, "");
  std::filesystem::resize_file(source, 200ull << 20);  // sparse: its zeros cost the machine nothing
  ASSERT_EQ(run_->call("upload_files", {{"filePaths", {source.string()}}, {"toFolderId", "0"}}).value("code", ""),
            "SUCCESS");
  ASSERT_TRUE(eventually([&] { return tasks().size() == 1 && tasks()[0][0] == "8"; }, 120s))
      << "task " << ::testing::PrintToString(tasks()) << "\n" << run_->output().substr(0, 4000);
  EXPECT_EQ(tasks()[0][1], "error.io.error");
  const json listed = run_->call("query_uploading_task", {{"pageNo", 1}, {"pageSize", 10}});
  ASSERT_EQ(listed["data"]["records"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["data"]["records"][0]["status"], 8);
  EXPECT_EQ(listed["data"]["records"][0]["err_msg"], "error.io.error");
  const auto object_key = catalog_.rows("select object_key from file_info where file_type != 0");
  ASSERT_EQ(object_key.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(upload_dir() / object_key[0][0]));

  run_->stop();
  ASSERT_NO_FATAL_FAILURE(restart());
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(tasks()[0][0], "8") << "the failed upload was taken up again";
  EXPECT_FALSE(std::filesystem::exists(upload_dir() / object_key[0][0]));
}

}  // namespace
}  // namespace orvel_depot_lib::test
