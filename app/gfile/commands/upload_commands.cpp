/*
 * Queues local files for upload, gives queued pictures a thumbnail job, and reports the paths that
 * failed. Registration also hooks into the unlock, so unfinished uploads go into the same
 * program-wide queue that the command uses.
 */
#include "app/gfile/commands/upload_commands.h"

#include <mutex>

#include "app/gfile/tables/row_ops.h"
#include "app/gfile/upload/upload_task_creation.h"
#include "app/response.h"
#include "app/serial/job_rows.h"
#include "app/settings/unlock_hooks.h"
#include "platform/log/log.h"
#include "platform/log/span.h"

namespace orvel_depot_lib::gfile {
namespace {

constexpr std::string_view API_TARGET = "orvel_depot_lib::gfile::api";
constexpr std::string_view UPLOAD_TARGET = "orvel_depot_lib::gfile::upload";
constexpr std::uint8_t PICTURE_JOB = 1;

// Ties RowOps to the async_task_info table for the thumbnail jobs.
struct AsyncTaskSpec {
  static constexpr std::string_view NAME = "async_task_info";
  static constexpr ByIdLimit BY_ID = ByIdLimit::None;
};

// Types 100 to 199 count as pictures, both ends included; 200 does not, nor does a file without a
// type.
bool is_picture(const FileInfo& file) {
  return file.file_type && *file.file_type >= 100 && *file.file_type <= 199;
}

// The thumbnail job of a queued picture; a failure costs the picture its thumbnail, nothing more.
void add_thumbnail_job(AppContext& ctx, const std::string& file_id) {
  auto stamp = new_row_stamp();
  // Without an id and time no job is written; the upload is already queued and goes on.
  if (!stamp) return;
  serial::AsyncTaskInfo job;
  job.id = stamp->id;
  job.task_type = PICTURE_JOB;
  job.status = 0;
  job.data = serial::TaskData{.file_id = file_id};
  job.atime = stamp->millis;
  job.try_times = 0;
  (void)RowOps<serial::AsyncTaskInfo, AsyncTaskSpec>::insert(ctx.db, job);
}

}  // namespace

std::string file_name_of(std::string_view path) {
  // In "docs/a.txt" the cut is at 4 and the name is "a.txt"; "docs/" gives an empty name.
  const auto cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::vector<FileErrorResult> upload_files(AppContext& ctx, UploadQueue& queue, const UploadFilesArgs& args) {
  const log::Span span(API_TARGET, "upload_files", {{"to_folder_id", args.to_folder_id}});
  std::vector<FileErrorResult> failed;
  for (const std::string& path : args.file_paths) {
    auto queued = create_upload_one_file_task(ctx, queue, path, args.to_folder_id);
    if (!queued) {
      log::write(log::Level::Error, API_TARGET, "parameter validate error " + queued.error().debug());
      // The caller gets the error's key, while the debug text goes to the log alone.
      failed.push_back({.file_name = file_name_of(path), .error_msg = std::string(queued.error().key())});
      continue;
    }
    // The id is read unchecked, so a queued file must come back with its id set.
    if (is_picture(queued->second)) add_thumbnail_job(ctx, *queued->second.id);
  }
  return failed;
}

void register_upload_commands(Dispatcher& dispatcher) {
  // One hook however many dispatchers are wired, so no task is queued twice.
  static std::once_flag hook_added;
  std::call_once(hook_added, [] {
    // A failure is logged and not passed on, as the hook returns nothing.
    settings::add_unlock_hook([](AppContext& ctx) {
      auto queued = queue_unfinished_uploads(ctx, upload_queue());
      if (!queued) {
        log::write(log::Level::Error, UPLOAD_TARGET, "queue unfinished uploads error " + queued.error().debug());
      }
    });
  });
  dispatcher.add(UPLOAD_FILES, [](UploadFilesArgs args, const CallContext&) -> CommandReply {
    // The envelope is a success even when every path failed; callers must look at the list.
    return ResponseResult::success(upload_files(*CONTEXT, upload_queue(), args)).to_json();
  });
}

}  // namespace orvel_depot_lib::gfile
