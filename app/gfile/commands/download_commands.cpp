/*
 * Queues downloads of files and folders, describes a file for streaming, and fetches files or
 * thumbnails into the local data folder ahead of use. The batch commands handle ids one at a time:
 * a failing id is skipped and the rest go on, so the preload maps hold only what was fetched.
 * Downloads and plain preloads print a failure's error chain, while thumbnail preloads write to
 * the log. Registration exposes these functions as commands and hooks the queueing of unfinished
 * downloads to the unlock.
 */
#include "app/gfile/commands/download_commands.h"

#include <mutex>

#include "app/command_args.h"
#include "app/error_chain.h"
#include "app/gfile/download/download_file.h"
#include "app/gfile/download/download_progress.h"
#include "app/gfile/download/download_resume.h"
#include "app/gfile/download/download_tasks.h"
#include "app/gfile/download/local_paths.h"
#include "app/gfile/download/thumbnail_download.h"
#include "app/gfile/file_kind.h"
#include "app/gfile/tables/file_info_table.h"
#include "app/gfile/tables/file_meta_table.h"
#include "app/response.h"
#include "app/settings/unlock_hooks.h"
#include "platform/log/log.h"
#include "platform/log/span.h"

namespace orvel_depot_lib::gfile {
namespace {

constexpr std::string_view TARGET = "orvel_depot_lib::gfile::api";
constexpr std::string_view DOWNLOAD_TARGET = "orvel_depot_lib::gfile::download";

}  // namespace

// The result is 0 on every path, so it tells the caller neither how many tasks were created nor
// whether an id failed.
std::int64_t download_files(AppContext& ctx, const std::vector<std::string>& file_id_list) {
  const log::Span span(TARGET, "download_files");
  const std::string* root = ctx.download_dir.get();
  // Without a download folder there is nowhere to put the files, so no task is created.
  if (root == nullptr) return 0;
  for (const std::string& id : file_id_list) {
    auto row = FileInfoTable::select_by_id(ctx.db, id);
    if (!row) {
      print_error_chain(row.error());
      continue;
    }
    if (!*row || !(*row)->id) continue;
    // Type 0 is a folder and gets a task for its whole directory. Any other row, also one without
    // a type, is treated as a file and needs a size; without one it is skipped.
    if ((*row)->file_type && *(*row)->file_type == 0) {
      create_download_task_for_one_dir(ctx, *(*row)->id, *root);
    } else if ((*row)->size) {
      create_file_download_task(ctx, *root, *(*row)->id, *(*row)->size);
    }
  }
  return 0;
}

Result<StreamUriResult> stream_uri(AppContext& ctx, const std::string& file_id) {
  const log::Span span(TARGET, "stream_uri", {{"file_id", file_id}});
  auto row = FileInfoTable::select_by_id(ctx.db, file_id);
  if (!row) return row.error();
  if (!*row) return AppError(AppErrorKind::FileNotExists);
  const std::string media_type = (*row)->media_type.value_or("");
  // A row without a media type gives an empty content type, and the type lookup is not consulted.
  const std::string_view mime = media_type.empty() ? std::string_view() : mime_of(file_type_of(media_type));
  return StreamUriResult{.protocol = "stream", .path = file_id, .content_type = std::string(mime)};
}

// The map goes from file id to local path. An id absent from it was not fetched, and an empty map
// can also mean that there is no local data folder.
std::map<std::string, std::string> preload_files(AppContext& ctx, const std::vector<std::string>& file_ids) {
  const log::Span span(TARGET, "preload_files");
  std::map<std::string, std::string> out;
  auto folder = local_data_folder(ctx);
  if (!folder) return out;
  for (const std::string& id : file_ids) {
    // The id is passed both as the file to fetch and as its local name, which is why the path
    // reported below is the folder plus the id. NO_TASK_ID is passed because no download task
    // belongs to this fetch.
    if (auto fetched = download_file(ctx, std::string(NO_TASK_ID), id, folder->string(), id); !fetched) {
      print_error_chain(fetched.error());
      continue;
    }
    out[id] = (*folder / id).string();
  }
  return out;
}

// Needs both the info row and the meta row of a file; the meta row decides between fetching a
// stored thumbnail and fetching the file itself.
std::map<std::string, FileThumbResult> preload_files_thumb(AppContext& ctx, const std::vector<std::string>& file_ids) {
  const log::Span span(TARGET, "preload_files_thumb");
  std::map<std::string, FileThumbResult> out;
  auto folder = local_data_folder(ctx);
  if (!folder) return out;
  const std::string dst = folder->string();
  for (const std::string& id : file_ids) {
    auto info = FileInfoTable::select_by_id(ctx.db, id);
    if (!info) continue;
    if (!*info) {
      log::error(TARGET, "id {} file not exist", id);
      continue;
    }
    auto meta = FileMetaTable::select_by_file_id(ctx.db, id);
    if (!meta) {
      log::error(TARGET, "find id {} file meta error {}", id, meta.error().debug());
      continue;
    }
    if (!*meta) {
      log::error(TARGET, "id {} file meta not exist", id);
      continue;
    }
    // Without a thumbnail key the whole file is downloaded and stands in as its own thumbnail,
    // stored under its id.
    if (!(*meta)->thumb_file_key) {
      if (auto fetched = download_file(ctx, std::string(NO_TASK_ID), id, dst, id); !fetched) {
        log::error(TARGET, "preload file {} thumb err {}", id, fetched.error().debug());
        continue;
      }
      out[id] = FileThumbResult{.src = (*folder / id).string(), .name = name_string(**info)};
      continue;
    }
    const std::string& key = *(*meta)->thumb_file_key;
    if (auto fetched = download_file_thumbnail(ctx, dst, **info, **meta); !fetched) {
      log::error(TARGET, "preload file {} thumb {} err {}", id, key, fetched.error().debug());
      continue;
    }
    // The local file is named after the thumbnail key, but the map entry stays under the file id,
    // so callers look up both cases the same way.
    out[id] = FileThumbResult{.src = (*folder / key).string(), .name = name_string(**info)};
  }
  return out;
}

void register_download_commands(Dispatcher& dispatcher) {
  // One hook however many dispatchers are wired, so no task is queued twice.
  static std::once_flag hook_added;
  std::call_once(hook_added, [] {
    settings::add_unlock_hook([](AppContext& ctx) {
      // A failure to queue is only logged, since a hook has no caller waiting for a reply.
      if (auto queued = queue_unfinished_downloads(ctx); !queued) {
        log::error(DOWNLOAD_TARGET, "queue unfinished downloads error {}", queued.error().debug());
      }
    });
  });
  // CONTEXT is dereferenced when a command runs, not at registration, so it must be set before the
  // first call but not before this function. The download and preload replies are always built as
  // success, because their functions skip failing ids; only stream_uri can answer with an error.
  dispatcher.add(DOWNLOAD_FILES, [](DownloadFilesArgs args, const CallContext&) -> CommandReply {
    return ResponseResult::success(download_files(*CONTEXT, args.file_id_list)).to_json();
  });
  dispatcher.add(STREAM_URI, [](FileIdArgs args, const CallContext&) -> CommandReply {
    return ResponseResult::from_result(stream_uri(*CONTEXT, args.file_id)).to_json();
  });
  dispatcher.add(PRELOAD_FILES, [](FileIdsArgs args, const CallContext&) -> CommandReply {
    return ResponseResult::success(preload_files(*CONTEXT, args.file_ids)).to_json();
  });
  dispatcher.add(PRELOAD_FILES_THUMB, [](FileIdsArgs args, const CallContext&) -> CommandReply {
    return ResponseResult::success(preload_files_thumb(*CONTEXT, args.file_ids)).to_json();
  });
}

}  // namespace orvel_depot_lib::gfile
