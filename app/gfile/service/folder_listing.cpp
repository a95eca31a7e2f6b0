#include "app/gfile/service/folder_listing.h"

#include <fmt/format.h>

#include <optional>

#include "app/gfile/service/local_path.h"
#include "app/gfile/service/name_snapshot.h"
#include "app/gfile/service/parent_walk.h"
#include "app/gfile/tables/file_info_table.h"
#include "app/gfile/tables/sql_tail.h"
#include "platform/log/log.h"
#include "platform/log/span.h"

namespace orvel_depot_lib::gfile {
namespace {

db::PageRequest page_request(const model::ListDirPayload& param) {
  return {.page_no = param.page_no == 0 ? 1 : param.page_no, .page_size = param.page_size, .do_count = true};
}

std::string page_req_text(const db::PageRequest& request) {
  return fmt::format("page_req PageReq {{ total: 10, page_no: {}, page_size: {}, do_count: {} }}", request.page_no,
                     request.page_size, request.do_count);
}

// Whether the local copy at `path` exists; a path that cannot be built counts as no copy, logged unless
// the entry simply has no place below the download folder.
bool exists_at(const Result<std::filesystem::path>& path) {
  if (!path) {
    if (!path.error().is(AppErrorKind::InvalidParameter)) {
      log::error(SERVICE_LOG_TARGET, "check_local_file_exists error, maybe database error");
    }
    return false;
  }
  std::error_code ec;
  const bool exists = std::filesystem::exists(*path, ec);
  return exists && !ec;
}

// The local copy path of `row`, a file of the folder whose names (nearest first) are `folder_names`:
// the same path as local_copy_path builds from the file's own ancestor walk.
Result<std::filesystem::path> local_copy_path_in(const AppContext& ctx, const Result<std::vector<std::string>>& folder_names,
                                                 const FileInfo& row) {
  if (!folder_names) return folder_names.error();
  const std::string* root = ctx.download_dir.get();
  if (root == nullptr) return AppError(AppErrorKind::InvalidParameter);
  auto name = try_name_string(row);
  if (!name) return name.error();
  std::vector<std::string> top_first(folder_names->rbegin(), folder_names->rend());
  top_first.push_back(std::move(*name));
  return join_inside(*root, local_relative_path(top_first));
}

// A page in name order: from the name order snapshot when it can serve, else sorted by the statement.
Result<PagedResult<FileInfo>> name_ordered_page(AppContext& ctx, const db::PageRequest& request, std::string_view pid,
                                                bool descending) {
  if (auto page = name_page_of_folder(ctx, request, pid, descending)) return std::move(*page);
  return FileInfoTable::select_page_by_pid(ctx.db, request, pid, SqlTail::name_page(descending, request));
}

// A page in a column order: from the snapshot when it can serve, else ordered by the statement.
Result<PagedResult<FileInfo>> column_ordered_page(AppContext& ctx, const db::PageRequest& request, std::string_view pid,
                                                  std::uint8_t order_type) {
  if (auto page = column_page_of_folder(ctx, request, pid, order_type)) return std::move(*page);
  return FileInfoTable::select_page_by_pid(ctx.db, request, pid, SqlTail::ordered_page(order_type, request));
}

}  // namespace

Result<PagedResult<FileItemResult>> list_dir_by_pid(AppContext& ctx, model::ListDirPayload param) {
  const log::Span span(SERVICE_LOG_TARGET, "list_dir_by_pid", {{"param", param.debug_text()}});
  const db::PageRequest request = page_request(param);
  log::debug(SERVICE_LOG_TARGET, "{}", page_req_text(request));
  const bool by_name = param.order_type <= 1;
  auto rows = by_name ? name_ordered_page(ctx, request, param.pid, param.order_type == 1)
                      : column_ordered_page(ctx, request, param.pid, param.order_type);
  if (!rows) return rows.error();

  PagedResult<FileItemResult> page;
  page.total = rows->total;
  page.page_no = rows->page_no;
  page.page_size = rows->page_size;
  page.do_count = rows->do_count;
  // Every file of the page lies in folder pid: its ancestors are walked once, not once per file.
  std::optional<Result<std::vector<std::string>>> folder_names;
  for (const FileInfo& row : rows->records) {
    auto item = FileItemResult::from(row);
    if (!item) continue;
    if (item->is_file.value_or(false)) {
      if (!folder_names) {
        std::vector<std::string> names;
        auto walked = get_local_path_names(ctx.db, param.pid, names);
        folder_names.emplace(walked ? Result<std::vector<std::string>>(std::move(names))
                                    : Result<std::vector<std::string>>(walked.error()));
      }
      item->is_local_exists = exists_at(local_copy_path_in(ctx, *folder_names, row));
    }
    page.records.push_back(std::move(*item));
  }
  return page;
}

Result<std::filesystem::path> build_folder_path(AppContext& ctx, std::string_view id) {
  std::vector<std::string> names;
  if (auto walked = get_local_path_names(ctx.db, id, names); !walked) return walked.error();
  return local_relative_path({names.rbegin(), names.rend()});
}

Result<std::filesystem::path> local_copy_path(AppContext& ctx, std::string_view id) {
  const std::string* root = ctx.download_dir.get();
  if (root == nullptr) return AppError(AppErrorKind::InvalidParameter);
  auto relative = build_folder_path(ctx, id);
  if (!relative) return relative.error();
  return join_inside(*root, *relative);
}

bool check_local_file_exists(AppContext& ctx, std::string_view id) { return exists_at(local_copy_path(ctx, id)); }

Result<std::filesystem::path> get_download_path(const AppContext& ctx, std::string_view name) {
  const std::string* cache = ctx.cache_dir.get();
  if (cache == nullptr) return AppError::io("the local folders are not set yet");
  return std::filesystem::path(*cache) / "download" / local_name_component(name);
}

}  // namespace orvel_depot_lib::gfile
