#include <gtest/gtest.h>

#include <atomic>

#include "app/gfile/download/download_worker.h"
#include "app/gfile/tables/download_task_table.h"
#include "tests/download/download_fixture.h"

namespace orvel_depot_lib::gfile {
namespace {

using test::LocalServer;
using test::random_content;
using test::read_file;
using test::service_text;

class TransportRefusal : public test::DownloadCatalog {};

// Refusals fail the task at once; a body cut short is a failed exchange, fetched again up to three
// times in all: cut short once, the chunk still arrives, and its chunk file holds the object as stored
// even when part of it had been written out before the cut.
TEST_F(TransportRefusal, AnswersOtherThanAComplete2xxBodyFailTheTask) {
  struct Case {
    const char* what;
    int status;
    int cut_short;
    const char* key;
    int requests;
    std::size_t size = 50'000;
  };
  const std::vector<Case> cases = {
      {"300", 300, 0, "error.download.get.object.failed", 1},
      {"403", 403, 0, "error.download.get.object.failed", 1},
      {"404", 404, 0, "error.download.get.object.failed", 1},
      {"500", 500, 0, "error.download.get.object.failed", 1},
      {"a body cut short every time", 200, 3, "error.reqwest", 3},
      {"a body cut short once", 200, 1, nullptr, 2},
      {"a whole chunk's body cut short once", 200, 1, nullptr, 2, CHUNK_LEN},
  };
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.what);
    const auto f = add_file("t" + std::to_string(n) + ".bin", random_content(c.size, 90 + n));
    const std::string sealed = sealed_chunk(f, 0);
    std::atomic<int> requests = 0;
    LocalServer server(
        [&](const httplib::Request&, httplib::Response& res) {
          res.status = c.status;
          if (requests++ >= c.cut_short) {
            res.set_content(sealed, "application/octet-stream");
            return;
          }
          // Announces the whole object, sends half of it and drops the connection.
          res.set_content_provider(sealed.size(), "application/octet-stream",
                                   [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset > 0) return false;
                                     return sink.write(sealed.data(), sealed.size() / 2);
                                   });
        },
        service_text("local_cert"), service_text("local_key"));
    move_to_local_store(f, server.port());
    auto task = new_file_download_task(f.id, root_bytes(),
                                       *f.info.size);
    ASSERT_TRUE(FileDownloadTaskTable::insert(ctx().db, *task));
    run_download_task(ctx(), *task->id);
    auto row = FileDownloadTaskTable::select_by_id(ctx().db, *task->id);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ(requests, c.requests);
    if (c.key == nullptr) {
      EXPECT_EQ((*row)->status, TASK_DONE) << (*row)->err_msg.value_or("");
      EXPECT_TRUE(read_file(download_root() / ("t" + std::to_string(n) + ".bin")) == f.content);
      EXPECT_TRUE(read_file(chunk_dir(f.id) / (f.id + "_0.enc")) == sealed);
      std::filesystem::remove(download_root() / ("t" + std::to_string(n) + ".bin"));
      continue;
    }
    EXPECT_EQ((*row)->status, TASK_FAILED);
    EXPECT_EQ((*row)->err_msg, c.key);
    EXPECT_TRUE(names_in(download_root()).empty());
    EXPECT_TRUE(names_in(chunk_dir(f.id)).empty());
  }
}

}  // namespace
}  // namespace orvel_depot_lib::gfile
