#include "app/gfile/download/download_tasks.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/error_chain.h"
#include "app/gfile/download/download_worker.h"
#include "app/gfile/download/local_paths.h"
#include "app/gfile/service/folder_listing.h"
#include "app/gfile/tables/file_info_table.h"
#include "platform/log/log.h"
#include "platform/log/span.h"

namespace orvel_depot_lib::gfile {
namespace {

constexpr std::string_view TARGET = "orvel_depot_lib::gfile::download";

// Whether a task of the file is still waiting or downloading.
Result<bool> has_pending_task(AppContext& ctx, const std::string& file_id) {
  auto rows = select_rows<FileDownloadTask>(
      ctx.db, "select * from file_download_task where file_id = ? and status in (0,4) limit 1",
      {db::DbValue(file_id)});
  if (!rows) return rows.error();
  return !rows->empty();
}

// A live folder of a walk: its parent, and whether live files lie directly in it.
struct LiveFolder {
  std::string id;
  std::string pid;
  bool has_files = false;
};

std::string text_of(const db::Row& row, std::string_view column) {
  const db::DbValue* value = row.find(column);
  const std::string* text = value != nullptr ? value->get_if<std::string>() : nullptr;
  return text != nullptr ? *text : std::string();
}

// Folder `folder_id` and the folders in status 1 below it through folders in status 1, in one statement
// however deep the tree. UNION keeps each (folder, parent) pair of rows once, so folders linked in a loop
// end the recursion.
Result<std::vector<LiveFolder>> live_folders(AppContext& ctx, const std::string& folder_id) {
  auto rows = ctx.db.query(
      "with recursive live(id, pid) as (select id, pid from file_info where id = ?"
      " union select f.id, f.pid from file_info f join live on f.pid = live.id where f.status = 1 and "
      "f.file_type = 0)"
      " select id, pid, exists(select 1 from file_info c where c.pid = live.id and c.status = 1"
      " and (c.file_type is null or c.file_type <> 0)) as has_files from live",
      {db::DbValue(folder_id)});
  if (!rows) return db_error(rows.error());
  std::vector<LiveFolder> folders;
  folders.reserve(rows->size());
  for (const db::Row& row : *rows) {
    const db::DbValue* files = row.find("has_files");
    const std::int64_t* flag = files != nullptr ? files->get_if<std::int64_t>() : nullptr;
    folders.push_back({text_of(row, "id"), text_of(row, "pid"), flag != nullptr && *flag != 0});
  }
  return folders;
}

// Makes the tasks of the files directly in folder `folder_id`, every page of them.
void make_file_tasks(AppContext& ctx, const std::string& folder_id, const std::string& dst_path) {
  for (std::int64_t page_no = 1;; ++page_no) {
    const db::PageRequest request{.page_no = page_no, .page_size = FOLDER_PAGE_ROWS, .do_count = true};
    log::debug(TARGET, "page_req PageRequest {{ page_no: {}, page_size: {} }}", request.page_no, request.page_size);
    auto page = FileInfoTable::select_page_by_pid(ctx.db, request, folder_id, SqlTail::page(" ", request));
    if (!page) {
      print_error_chain(page.error());
      return;  // a page that cannot be read would be read again and again: the walk of this folder ends
    }
    for (const FileInfo& child : page->records) {
      const bool folder = child.file_type && *child.file_type == 0;
      if (child.id && !folder && child.size) create_file_download_task(ctx, dst_path, *child.id, *child.size);
    }
    if (static_cast<std::int64_t>(page->records.size()) < FOLDER_PAGE_ROWS) return;
  }
}

// Depth first: a folder's files, then each of its subfolders with everything below it. The folders
// come from one statement and the walk keeps its own stack, so no depth of pulled folders costs a
// statement per level or exhausts the thread's stack; a folder met again (rows linked in a loop, or two
// rows of one id) is not walked twice.
void walk_folder(AppContext& ctx, const std::string& folder_id, const std::string& dst_path) {
  auto folders = live_folders(ctx, folder_id);
  if (!folders) {
    print_error_chain(folders.error());
    return;
  }
  std::unordered_map<std::string_view, std::vector<const LiveFolder*>> children;
  const LiveFolder* top = nullptr;
  for (const LiveFolder& f : *folders) {
    if (f.id == folder_id && top == nullptr) top = &f;
    children[f.pid].push_back(&f);
  }
  if (top == nullptr) return;
  std::unordered_set<std::string_view> walked{top->id};
  std::vector<const LiveFolder*> stack{top};
  while (!stack.empty()) {
    const LiveFolder* folder = stack.back();
    stack.pop_back();
    if (folder->has_files) make_file_tasks(ctx, folder->id, dst_path);
    log::info(TARGET, "create_download_task_for_one_dir break for");
    const auto below = children.find(folder->id);
    if (below == children.end()) continue;
    // Pushed last to first, so that they are walked in the order the statement gave them.
    for (auto it = below->second.rbegin(); it != below->second.rend(); ++it) {
      if (walked.insert((*it)->id).second) stack.push_back(*it);
    }
  }
}

}  // namespace

void create_file_download_task(AppContext& ctx, const std::string& dst_path, const std::string& file_id,
                               std::int64_t size) {
  if (check_local_file_exists(ctx, file_id)) return;
  auto pending = has_pending_task(ctx, file_id);
  if (!pending) {
    print_error_chain(pending.error());
    return;
  }
  if (*pending) return;
  auto task = new_file_download_task(file_id, Bytes(dst_path.begin(), dst_path.end()), size);
  if (!task) {
    print_error_chain(task.error());
    return;
  }
  // A task whose insert failed is still queued; the worker finds no row and drops it.
  if (auto inserted = FileDownloadTaskTable::insert(ctx.db, *task); !inserted) print_error_chain(inserted.error());
  log::debug(TARGET, "create_file_download_task {}, {}", *task->id, file_id);
  send_download_task(ctx, *task->id);
}

void create_download_task_for_one_dir(AppContext& ctx, const std::string& folder_id, const std::string& dst_path) {
  walk_folder(ctx, folder_id, dst_path);
}

Result<PagedResult<TaskProgressResult>> handle_query_download_task_result(AppContext& ctx, std::uint64_t page_no,
                                                                          std::uint64_t page_size,
                                                                          const PagedResult<FileDownloadTask>& page) {
  const log::Span span(TARGET, "handle_query_download_task_result",
                       {{"page_no", std::to_string(page_no)}, {"page_size", std::to_string(page_size)}});
  PagedResult<TaskProgressResult> out;
  out.total = page.total;
  out.page_no = page_no == 0 ? 1 : page_no;
  out.page_size = page_size == 0 ? 10 : page_size;
  out.do_count = page.do_count;
  if (page.total == 0) {
    out.total = 0;
    return out;
  }
  for (const FileDownloadTask& task : page.records) {
    if (!task.file_id) continue;
    auto file = FileInfoTable::select_by_id(ctx.db, *task.file_id);
    if (!file) return file.error();
    if (!*file) continue;
    auto name = try_name_string(**file);
    if (!name) return name.error();
    TaskProgressResult record;
    record.id = task.id;
    record.file_id = task.file_id;
    record.name = std::move(*name);
    record.mtime = task.mtime;
    record.ctime = task.ctime;
    record.size = task.total;
    record.progress = task.progress;
    record.cipher_size = 0;
    record.uploaded_bytes = 0;
    record.speed = 0;
    record.mime = (*file)->media_type;
    record.file_type = (*file)->file_type;
    record.err_msg = task.err_msg;
    record.status = task.status;
    out.records.push_back(std::move(record));
  }
  return out;
}

Result<void> delete_downloading_task(AppContext& ctx, const std::string& task_id) {
  const log::Span span(TARGET, "delete_downloading_task", {{"task_id", task_id}});
  auto row = FileDownloadTaskTable::select_by_id(ctx.db, task_id);
  if (!row) return row.error();
  if (!*row || !(*row)->file_id) return {};
  if (auto deleted = FileDownloadTaskTable::delete_by_column(ctx.db, "id", db::DbValue(task_id)); !deleted) {
    log::error(TARGET, "delete file download task err {}", deleted.error().debug());
  }
  cancel_download(ctx, task_id);
  return {};
}

}  // namespace orvel_depot_lib::gfile
