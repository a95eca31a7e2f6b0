// A quit of the program (SIGTERM, the way a closed window or a Ctrl-C ends it) while one of its transfers
// has a request in flight: the quit is no failure of the transfer. Its task is left as a kill would leave
// it, and the next start takes it up again once the password is given.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "tests/transfer/gated_program.h"

namespace orvel_depot_lib::test {
namespace {

using Hold = StoreGate::Hold;

constexpr std::uint64_t MIB4 = 4'194'304;

class QuitProgram : public GatedProgram<SetUpProgram> {
 protected:
  // The contents of every regular file named `name` below the download root.
  std::vector<std::string> downloaded(const std::string& name) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(download_root_of(home_), ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_regular_file() || it->path().filename() != name) continue;
      std::ifstream in(it->path(), std::ios::binary);
      std::ostringstream content;
      content << in.rdbuf();
      found.push_back(content.str());
    }
    return found;
  }
  std::string source(const std::string& name) {
    std::ifstream in(sources_.path() / name, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }
};

TEST_F(QuitProgram, AQuitDuringATransferLeavesItsTaskToBeTakenUpAgain) {
  struct Case {
    const char* name;
    const char* held_method;           // the transfer's request in flight at the quit
    const char* table;                 // its task table
    std::set<std::string> unfinished;  // the statuses a kill leaves
  };
  const Case cases[] = {
      {"an upload", "PUT", "file_upload_task", {"0", "3"}},
      {"a download", "GET", "file_download_task", {"0", "4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool downloading = std::string_view(c.held_method) == "GET";
    const std::string name = downloading ? "quit-down.bin" : "quit-up.bin";
    const std::uint64_t size = 2 * MIB4 + (downloading ? 13 : 17);  // three chunks
    const auto hold_chunk_1 = [held = std::string(c.held_method)](const StoreGate::Seen& s) {
      return s.method == held && s.key.ends_with("/1") ? Hold::Before : Hold::No;
    };
    std::string id;
    if (downloading) {
      id = upload(name, size, 60s);
      gate_.hold_when(hold_chunk_1);
      ASSERT_EQ(run_->call("download_files", {{"fileIdList", {id}}}).value("code", ""), "SUCCESS");
    } else {
      gate_.hold_when(hold_chunk_1);
      id = start_upload(name, size);
    }
    ASSERT_TRUE(gate_.wait_held(60s)) << "the transfer's second chunk never came";
    run_->stop();
    gate_.release(false);

    const std::string task = std::string("select status, err_msg from ") + c.table + " where file_id = '" + id + "'";
    const auto rows = catalog_.rows(task);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_TRUE(c.unfinished.contains(rows[0][0])) << "status " << rows[0][0] << " " << rows[0][1];
    EXPECT_EQ(rows[0][1], "");

    restart();
    ASSERT_TRUE(eventually([&] { return catalog_.rows(task).at(0).at(0) == "1"; }, 120s))
        << run_->output().substr(0, 4000);
    const std::string content = source(name);
    if (downloading) {
      EXPECT_EQ(downloaded(name), std::vector<std::string>{content});
    } else {
      EXPECT_EQ(catalog_.scalar("select status from file_info where id = '" + id + "'"), "1");
      bool sizes_ok = true;
      const std::string nonce = catalog_.scalar("select nonce from file_meta where file_id = '" + id + "'");
      EXPECT_TRUE(bucket_->opened(object_key_of(id), nonce, 3, sizes_ok) == content);
      EXPECT_TRUE(sizes_ok);
    }
  }
}

}  // namespace
}  // namespace orvel_depot_lib::test
