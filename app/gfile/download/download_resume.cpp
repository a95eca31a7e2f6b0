#include "app/gfile/download/download_resume.h"

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "app/gfile/download/download_worker.h"
#include "app/gfile/download/local_paths.h"
#include "app/gfile/download/object_fetch.h"
#include "app/gfile/tables/download_task_table.h"
#include "platform/log/log.h"

namespace orvel_depot_lib::gfile {
namespace {

constexpr std::string_view TARGET = "orvel_depot_lib::gfile::download";

// Where the worker will write the task's file (as download_file places it without a name of its own);
// none when the row cannot give it, and the worker then records the task's failure.
std::optional<std::filesystem::path> destination_of(AppContext& ctx, const FileDownloadTask& task) {
  if (!task.file_id || !check_path_id(*task.file_id)) return std::nullopt;
  auto dst_path = dst_path_string(task);
  if (!dst_path) return std::nullopt;
  auto destination = catalog_path_below(ctx, *dst_path, *task.file_id);
  if (!destination) return std::nullopt;
  return *destination;
}

}  // namespace

Result<std::size_t> queue_unfinished_downloads(AppContext& ctx) {
  auto tasks = FileDownloadTaskTable::select_unfinished(ctx.db);
  if (!tasks) return tasks.error();
  // Each folder is read once, however many of its files were cut off.
  std::map<std::filesystem::path, std::set<std::string>> names_by_folder;
  for (const FileDownloadTask& task : *tasks) {
    if (auto destination = destination_of(ctx, task)) {
      names_by_folder[destination->parent_path()].insert(destination->filename().string());
    }
  }
  // All leftovers go before the first task is queued, so no cleanup can meet a temporary this run writes.
  for (const auto& [folder, names] : names_by_folder) remove_temporaries(folder, names);
  std::size_t queued = 0;
  for (const FileDownloadTask& task : *tasks) {
    if (!task.id) continue;
    log::debug(TARGET, "queue unfinished download task {}", *task.id);
    send_download_task(ctx, *task.id);
    ++queued;
  }
  return queued;
}

}  // namespace orvel_depot_lib::gfile
