// Picture jobs through the program itself: pictures uploaded through its bridge get their thumbnail
// objects and tag rows from its task runner, and a job that the program dies in is retried up to the
// cap across restarts, then given up.
#include <gtest/gtest.h>
#include <vips/vips.h>

#include <filesystem>

#include "app/gfile/chunk_cipher.h"
#include "app/schedule/task_runner.h"
#include "tests/background/test_pictures.h"
#include "tests/upload/program_fixture.h"

namespace orvel_depot_lib::test {
namespace {

using nlohmann::json;

class PictureProgram : public SetUpProgram {
 protected:
  void SetUp() override {
    VIPS_INIT("picture-program-test");
    SetUpProgram::SetUp();
  }

  void upload(const std::vector<std::filesystem::path>& paths) {
    json list = json::array();
    for (const auto& p : paths) list.push_back(p.string());
    ASSERT_EQ(run_->call("upload_files", {{"filePaths", list}, {"toFolderId", "0"}}).value("code", ""), "SUCCESS");
  }
  // The id of the uploaded file of `path`'s size (the sizes of one test's files differ).
  std::string file_id_of(const std::filesystem::path& path) {
    return catalog_.scalar("select id from file_info where size = " + std::to_string(std::filesystem::file_size(path)));
  }
  // The job of file `file_id`: status and try count, or empty texts while there is none.
  std::pair<std::string, std::string> job_of(const std::string& file_id) {
    auto rows = catalog_.rows("select status, try_times from async_task_info where data like '%" + file_id + "%'");
    if (rows.size() != 1) return {};
    return {rows[0][0], rows[0][1]};
  }
};

TEST_F(PictureProgram, UploadedPicturesGetASealedThumbnailAndTheirTags) {
  const auto big = sources_.path() / "big.jpg";
  const auto small = sources_.path() / "small.png";
  const auto text = sources_.path() / "notes.txt";
  write_file(big, orvel_depot_lib::testing::noise_picture(4000, 3000, ".jpg[Q=95]"));
  orvel_depot_lib::testing::write_exif(big.string());
  write_file(small, orvel_depot_lib::testing::noise_picture(64, 48, ".png"));
  write_file(text, "not a picture");
  upload({big, small, text});
  ASSERT_TRUE(eventually([&] { return catalog_.scalar("select count(*) from file_upload_task where status = 1") == "3"; }, 60s));
  const std::string big_id = file_id_of(big);
  const std::string small_id = file_id_of(small);
  const std::string text_id = file_id_of(text);

  EXPECT_EQ(catalog_.scalar("select count(*) from async_task_info"), "2") << "one job per picture, none for the text";
  ASSERT_TRUE(eventually([&] { return catalog_.scalar("select count(*) from async_task_info where status = 2") == "2"; }, 60s))
      << catalog_.scalar("select group_concat(status || ':' || remark) from async_task_info");

  // The big picture's thumbnail: one object, opened with the thumbnail prefix only, 4000 × 3000 fitted
  // into the 720 box.
  const auto meta = catalog_.rows("select thumb_file_key, nonce, buffer_len from file_meta where file_id = '" + big_id + "'");
  ASSERT_EQ(meta.size(), 1u);
  ASSERT_FALSE(meta[0][0].empty());
  const auto sealed = bucket_->object(meta[0][0] + "/0");
  ASSERT_TRUE(sealed);
  const auto picture = gfile::parse_nonce_prefix(meta[0][1]);
  ASSERT_TRUE(picture);
  const std::uint64_t buffer_len = std::stoull(meta[0][2]);
  Bytes plain;
  EXPECT_FALSE(gfile::open_chunk(bucket_->chunk_key(), gfile::chunk_stream_prefix(*picture, 0), as_bytes(*sealed),
                                 buffer_len, plain));
  ASSERT_TRUE(gfile::open_chunk(bucket_->chunk_key(), gfile::thumbnail_prefix(*picture), as_bytes(*sealed),
                                buffer_len, plain));
  VipsImage* thumb = vips_image_new_from_buffer(plain.data(), plain.size(), "", nullptr);
  ASSERT_NE(thumb, nullptr);
  EXPECT_EQ(vips_image_get_width(thumb), 720);
  EXPECT_EQ(vips_image_get_height(thumb), 540);
  g_object_unref(thumb);

  // Tags: the three EXIF fields of the big picture; none in the small PNG, which gets no thumbnail.
  EXPECT_EQ(catalog_.scalar("select count(*) from file_tag where file_id = '" + big_id + "'"), "3");
  EXPECT_EQ(catalog_.scalar("select count(*) from file_tag where file_id = '" + small_id + "'"), "0");
  EXPECT_EQ(catalog_.scalar("select thumb_file_key is null from file_meta where file_id = '" + small_id + "'"), "1");
  EXPECT_EQ(catalog_.scalar("select count(*) from file_tag where file_id = '" + text_id + "'"), "0");
}

// The program is killed each time the job runs (a picture that takes seconds to decode gives the
// moment). Each restart finds the job left running and puts it back with one more try; after the
// third retry it fails with its remark and is never run again.
TEST_F(PictureProgram, AJobTheProgramDiesInIsRetriedUpToTheCapThenGivenUp) {
  const auto slow = sources_.path() / "slow.png";
  write_file(slow, orvel_depot_lib::testing::blank_png(15'000, 15'000));
  ASSERT_GE(std::filesystem::file_size(slow), 512'000u) << "too small to be thumbnailed";
  upload({slow});
  ASSERT_TRUE(eventually([&] { return !file_id_of(slow).empty(); }, 30s));
  const std::string id = file_id_of(slow);

  for (int tries = 0; tries <= 3; ++tries) {
    SCOPED_TRACE("try " + std::to_string(tries));
    if (tries > 0) restart();
    ASSERT_TRUE(eventually([&] { return job_of(id) == std::pair<std::string, std::string>{"1", std::to_string(tries)}; },
                           60s))
        << job_of(id).first << "/" << job_of(id).second;
    run_->kill();
  }
  restart();
  ASSERT_TRUE(eventually([&] { return job_of(id).first == "3"; }, 60s)) << job_of(id).first;
  EXPECT_EQ(job_of(id).second, "3");
  EXPECT_EQ(catalog_.scalar("select remark from async_task_info"), schedule::REMARK_GIVEN_UP);
  // Further passes leave it alone: still failed, no further try, no thumbnail.
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * schedule::TASK_PAUSE));
  EXPECT_EQ(job_of(id), (std::pair<std::string, std::string>{"3", "3"}));
  EXPECT_EQ(catalog_.scalar("select thumb_file_key is null from file_meta where file_id = '" + id + "'"), "1");
}

}  // namespace
}  // namespace orvel_depot_lib::test
