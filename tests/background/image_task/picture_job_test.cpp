/*
 * Runs picture jobs through a TaskRunner against a test catalog, then reads back the job, meta and
 * tag rows and the sealed thumbnail object. Each test queues files, inserts waiting jobs for them
 * and calls execute_task(), whose picture hook passes its id on to execute_picture_job. A job is
 * held back until its file's upload has ended, so the first test sets that state by SQL and the
 * second runs a real upload between two passes.
 */
#include "app/gfile/image_task/picture_job.h"

#include <gtest/gtest.h>

#include "app/gfile/tables/file_tag_table.h"
#include "app/gfile/upload/upload_task.h"
#include "app/schedule/task_runner.h"
#include "tests/background/test_pictures.h"
#include "tests/upload/upload_fixture.h"

namespace orvel_depot_lib::gfile {
namespace {

using schedule::AsyncTaskInfo;
using schedule::AsyncTaskTable;

// Five jobs share one runner pass. The two that fail must not keep the others from finishing, nor
// make the pass itself fail.
TEST(PictureJob, StoresASealedThumbnailAndTagsAndFailsHostilePicturesAlone) {
  test::UploadCatalog store;
  AppContext& ctx = store.ctx();
  // Noise compresses badly, so the JPEG stays large enough for the assertion below; under
  // THUMBNAIL_MIN_SIZE the job would end without the thumbnail that this test opens.
  const auto big = store.queue_file("big.jpg", testing::noise_picture(4000, 3000, ".jpg[Q=95]"), store.s3_store());
  ASSERT_GE(*big.info.size, THUMBNAIL_MIN_SIZE);
  // The header claims 30,000 × 30,000, which is 900 million pixels.
  const auto bomb = store.queue_file("bomb.png", testing::png_bomb(30'000, 30'000), store.s3_store());
  const auto fake = store.queue_file("fake.jpg", test::random_content(600'000), store.s3_store());
  for (const auto* q : {&bomb, &fake}) {  // claimed sizes above the threshold, so decoding is attempted
    ASSERT_TRUE(ctx.db.exec("update file_info set size=600000 where id=?", {*q->info.id}));
  }
  // A zero-byte picture lies below the thumbnail threshold: its job ends done, with nothing to show.
  const auto empty = store.queue_file("empty.jpg", "", store.s3_store());
  // Queued without content, then the real picture is written to the same path. No upload runs in
  // this test, so the tags can come only from the file on disk, and the EXIF fields must be there
  // before the runner starts.
  const auto small = store.queue_file("small.jpg", "", store.s3_store());
  test::write_file(small.path, testing::noise_picture(64, 48, ".jpg"));
  testing::write_exif(small.path);
  // Their uploads have ended: a picture job waits for that.
  ASSERT_TRUE(ctx.db.exec("update file_info set status=1"));

  std::vector<AsyncTaskInfo> jobs;
  // This order fixes the indexes used below: 0 big, 1 bomb, 2 fake, 3 small, 4 empty.
  for (const auto* q : {&big, &bomb, &fake, &small, &empty}) {
    auto job = schedule::new_async_task(schedule::TASK_TYPE_PICTURE, schedule::JOB_WAITING,
                                        schedule::TaskData{.file_id = *q->info.id});
    ASSERT_TRUE(job && AsyncTaskTable::insert(ctx.db, *job));
    jobs.push_back(*job);
  }
  schedule::TaskRunner runner(ctx, schedule::TaskRunnerHooks{
                                       .picture_job = [&ctx](const std::string& id) {
                                         // The hook captures ctx by reference, so the catalog has
                                         // to outlive the runner.
                                         return execute_picture_job(ctx, ImageThumbnailTask{id});
                                       },
                                       .delete_file_complete = [](const std::string&) -> Result<void> { return {}; }});
  // A single call must work through all five jobs. It reports success although two of them fail,
  // because a failed picture is recorded in its own row.
  ASSERT_TRUE(runner.execute_task());

  // Reads the row again, since the copies in jobs still hold the state from before the run. A null
  // remark becomes the empty text.
  auto status = [&](const AsyncTaskInfo& job) {
    auto rows = select_rows<AsyncTaskInfo>(ctx.db, "select * from async_task_info where id = ?", {*job.id});
    return std::make_pair(*rows->front().status, rows->front().remark.value_or(""));
  };
  EXPECT_EQ(status(jobs[0]), std::make_pair(schedule::JOB_DONE, std::string("OK")));
  // A failed job keeps the error's message key as its remark, where a finished one has "OK".
  EXPECT_EQ(status(jobs[1]), std::make_pair(schedule::JOB_FAILED, std::string("error.async.task.image.thumbnail.error")));
  EXPECT_EQ(status(jobs[2]), std::make_pair(schedule::JOB_FAILED, std::string("error.async.task.image.thumbnail.error")));
  EXPECT_EQ(status(jobs[3]), std::make_pair(schedule::JOB_DONE, std::string("OK")));
  EXPECT_EQ(status(jobs[4]), std::make_pair(schedule::JOB_DONE, std::string("OK")));
  EXPECT_FALSE((*FileMetaTable::select_by_file_id(ctx.db, *empty.info.id))->thumb_file_key);

  // The thumbnail: one chunk object under the key the meta row names, sealed under the thumbnail prefix.
  auto meta = FileMetaTable::select_by_file_id(ctx.db, *big.info.id);
  ASSERT_TRUE(meta && *meta && (*meta)->thumb_file_key);
  const std::string key = *(*meta)->thumb_file_key;
  EXPECT_EQ(key.size(), 26u);
  // The unsealed thumbnail would lie in the upload folder under the file id with "-thumb" added;
  // it must be gone once the job has ended.
  EXPECT_FALSE(std::filesystem::exists(store.upload_dir() / (*big.info.id + "-thumb")))
      << "the plain source stays";
  auto sealed = store.object(key + "/0");
  ASSERT_TRUE(sealed);
  // No upload has replaced the nonce here, so the one from queueing is still the file's own. The
  // next test covers the other case.
  const NoncePrefix picture = *parse_nonce_prefix(*big.meta.nonce);
  Bytes plain;
  // The key is the same in both calls and only the prefix differs. Opening must fail under the
  // picture's own prefix, which shows that the thumbnail does not share nonces with the picture's
  // chunks.
  EXPECT_FALSE(open_chunk(store.chunk_key(), picture, as_bytes(*sealed), 16384, plain));
  ASSERT_TRUE(open_chunk(store.chunk_key(), thumbnail_prefix(picture), as_bytes(*sealed), 16384, plain));
  // libvips does not copy the buffer, so plain must stay alive and unchanged until the image is
  // released.
  VipsImage* thumb = vips_image_new_from_buffer(plain.data(), plain.size(), "", nullptr);
  ASSERT_NE(thumb, nullptr);
  // The longer side is fitted to 720: 720 / 4000 = 0.18, and 3000 × 0.18 = 540.
  EXPECT_EQ(vips_image_get_width(thumb), 720);
  EXPECT_EQ(vips_image_get_height(thumb), 540);
  g_object_unref(thumb);

  // The small picture: no thumbnail, three tags, opened from their sealed columns.
  auto small_meta = FileMetaTable::select_by_file_id(ctx.db, *small.info.id);
  EXPECT_FALSE((*small_meta)->thumb_file_key);
  auto tags = select_rows<FileTag>(ctx.db, "select * from file_tag where file_id = ? order by id", {*small.info.id});
  ASSERT_TRUE(tags);
  ASSERT_EQ(tags->size(), 3u);
  // Index 2 works only if the tag ids sort in the order the tags were read: latitude, longitude,
  // then date.
  EXPECT_EQ(as_text(*(*tags)[2].tag_name), "DateTime");
  EXPECT_EQ(as_text(*(*tags)[2].tag_display_value), "2024-05-06 07:08:09");
  for (const auto* q : {&bomb, &fake, &empty}) {
    auto none = select_rows<FileTag>(ctx.db, "select * from file_tag where file_id = ?", {*q->info.id});
    EXPECT_TRUE(none->empty());
  }
}

// A picture job meets its file before the upload has run (both workers busy, say): the upload seals
// under a nonce of its own, so a thumbnail made now would be sealed under a prefix the file no longer
// has. The job waits for the upload to end, then seals under the nonce that upload stored.
TEST(PictureJob, AThumbnailWaitsForItsUploadAndIsSealedUnderTheNonceItStored) {
  test::UploadCatalog store;
  AppContext& ctx = store.ctx();
  const auto picture =
      store.queue_file("later.jpg", testing::noise_picture(1200, 900, ".jpg[Q=95]"), store.s3_store());
  // A smaller file would get no thumbnail even after its upload, and the test would have nothing
  // to open.
  ASSERT_GE(*picture.info.size, THUMBNAIL_MIN_SIZE);
  auto job = schedule::new_async_task(schedule::TASK_TYPE_PICTURE, schedule::JOB_WAITING,
                                      schedule::TaskData{.file_id = *picture.info.id});
  ASSERT_TRUE(job && AsyncTaskTable::insert(ctx.db, *job));
  schedule::TaskRunner runner(
      ctx, schedule::TaskRunnerHooks{
               .picture_job =
                   [&ctx](const std::string& id) { return execute_picture_job(ctx, ImageThumbnailTask{id}); },
               .delete_file_complete = [](const std::string&) -> Result<void> { return {}; }});
  auto job_status = [&] {
    auto rows = select_rows<AsyncTaskInfo>(ctx.db, "select * from async_task_info where id = ?", {*job->id});
    return *rows->front().status;
  };
  // The first pass succeeds and leaves the job waiting; an upload that has not ended is no failure
  // of the job.
  ASSERT_TRUE(runner.execute_task());
  EXPECT_EQ(job_status(), schedule::JOB_WAITING) << "the job ran before the upload";

  runtime::StopSignal stop;
  // Runs the upload directly on this thread, so it has ended before the second pass starts.
  ASSERT_TRUE(handle_upload_file_task(ctx, *picture.task.id, {}, stop));
  ASSERT_EQ(store.file(*picture.info.id)->status, 1);
  // The same row is picked up again; nothing inserts the job a second time.
  ASSERT_TRUE(runner.execute_task());
  EXPECT_EQ(job_status(), schedule::JOB_DONE);
  auto meta = FileMetaTable::select_by_file_id(ctx.db, *picture.info.id);
  ASSERT_TRUE(meta && *meta && (*meta)->thumb_file_key);
  auto sealed = store.object(*(*meta)->thumb_file_key + "/0");
  ASSERT_TRUE(sealed);
  Bytes plain;
  // The nonce is read from the catalog now, because picture.meta still holds the one from
  // queueing, which the upload has replaced.
  EXPECT_TRUE(open_chunk(store.chunk_key(),
                         thumbnail_prefix(*parse_nonce_prefix(store.stored_nonce(picture))),
                         as_bytes(*sealed), 16384, plain))
      << "the thumbnail is not sealed under the stored nonce's prefix";
}

}  // namespace
}  // namespace orvel_depot_lib::gfile
