/*
 * Answers the file views' read commands and registers them together with the editing, favourites
 * and playlist commands. A body opens a log span, checks or normalizes its paging, reads through a
 * service or a table, turns catalog rows into the items the views show, and wraps the outcome in a
 * ResponseResult. Recent files and search try the in-memory name snapshot first and fall back to a
 * database statement. Registration also hooks the snapshot's build to the unlock, so it starts
 * without waiting for a command.
 */
#include "app/gfile/commands/browse_commands.h"

#include <mutex>

#include "app/commands.h"
#include "app/gfile/commands/command_log.h"
#include "app/gfile/records.h"
#include "app/gfile/service/folder_listing.h"
#include "app/gfile/service/name_snapshot.h"
#include "app/gfile/service/prev_next.h"
#include "app/gfile/tables/file_info_table.h"
#include "app/gfile/tables/search_history_table.h"
#include "app/gfile/tables/sql_tail.h"
#include "app/settings/unlock_hooks.h"
#include "platform/log/span.h"

namespace orvel_depot_lib::gfile {
namespace {

// query_folders reports this total whatever the folder holds; it runs no count.
constexpr std::uint64_t QUERY_FOLDERS_TOTAL = 10'000;

// Page 0 means the first page; other values, negative ones included, pass through unchanged. The
// count is requested as well, for the page's total.
db::PageRequest page_request(std::int32_t page_no, std::int32_t page_size) {
  return {.page_no = page_no == 0 ? 1 : page_no, .page_size = page_size, .do_count = true};
}

// Both directory listings build their payload here, so the same validation rules apply to both.
model::ListDirPayload list_payload(const DirPageArgs& a) {
  return {.pid = a.pid, .order_type = a.order_type, .page_no = a.page_no, .page_size = a.page_size};
}

// The items of catalog rows, in order; rows that cannot be shown (a favourite whose file is gone) are
// left out.
std::vector<FileItemResult> items_of(const std::vector<FileInfo>& rows) {
  std::vector<FileItemResult> items;
  items.reserve(rows.size());
  for (const FileInfo& row : rows) {
    // A row that gives no item is dropped without an error, so one incomplete row does not fail
    // the whole page.
    if (auto item = FileItemResult::from(row)) items.push_back(std::move(*item));
  }
  return items;
}

// The paging figures are copied from the rows and not adjusted for dropped ones: if 1 of 20 rows
// gives no item, the page has 19 records and its total stays the same.
PagedResult<FileItemResult> item_page(const PagedResult<FileInfo>& rows) {
  PagedResult<FileItemResult> page;
  page.records = items_of(rows.records);
  page.total = rows.total;
  page.page_no = rows.page_no;
  page.page_size = rows.page_size;
  page.do_count = rows.do_count;
  return page;
}

// Lets a query's result be converted in one step: an error passes through untouched, and only a
// successful page has its rows turned into items.
Result<PagedResult<FileItemResult>> item_page(const Result<PagedResult<FileInfo>>& rows) {
  if (!rows) return rows.error();
  return item_page(*rows);
}

}  // namespace

ResponseResult list_dir_by_pid_command(AppContext& ctx, const DirPageArgs& args) {
  // The span is a local object, so it stays open until the function returns and covers the
  // validation and the listing alike.
  const log::Span span(API_LOG_TARGET, "list_dir_by_pid",
                       {{"pid", args.pid}, {"order_type", args.order_type}, {"page_no", args.page_no},
                        {"page_size", args.page_size}});
  const model::ListDirPayload payload = list_payload(args);
  // A report is present only when a rule was broken; the command then answers with it before the
  // catalog is read.
  if (auto report = payload.validate()) return refuse_invalid(*report);
  return ResponseResult::from_result(list_dir_by_pid(ctx, payload));
}

ResponseResult query_folders_command(AppContext& ctx, const DirPageArgs& args) {
  const log::Span span(API_LOG_TARGET, "query_folders",
                       {{"pid", args.pid}, {"order_type", args.order_type}, {"page_no", args.page_no},
                        {"page_size", args.page_size}});
  // The payload serves only for validation here; the query below takes its values from args. The
  // check comes before the casts to unsigned, where a negative limit or offset would turn into a
  // huge number.
  if (auto report = list_payload(args).validate()) return refuse_invalid(*report);
  const db::PageRequest request = page_request(args.page_no, args.page_size);
  auto rows = FileInfoTable::select_list(ctx.db, args.pid, 0, args.order_type,
                                         static_cast<std::uint64_t>(request.limit()),
                                         static_cast<std::uint64_t>(request.offset()));
  if (!rows) return ResponseResult::fail(rows.error());
  // The shell takes its paging fields from the request, since select_list returns bare rows and no
  // page.
  PagedResult<FileItemResult> page = page_shell<FileItemResult>(request);
  page.records = items_of(*rows);
  // A folder with 3 entries also reports 10,000, so a page can be empty although the total
  // suggests more; callers cannot derive the number of pages from it.
  page.total = QUERY_FOLDERS_TOTAL;
  return ResponseResult::success(page);
}

ResponseResult get_file_info_command(AppContext& ctx, const IdArgs& args) {
  const log::Span span(API_LOG_TARGET, "get_file_info", {{"id", args.id}});
  auto row = FileInfoTable::select_by_id(ctx.db, args.id);
  // The result has two layers: the outer one fails when the query fails, the inner one is empty
  // when no row has this id. They give different error keys.
  if (!row) return ResponseResult::fail(row.error());
  if (!*row) return ResponseResult::fail(AppErrorKind::FileNotExists);
  auto item = FileItemResult::from(**row);
  // A listing would leave such a row out, but a request for one file needs an answer, so it
  // becomes a database error.
  if (!item) return ResponseResult::fail(AppError::db("the row lacks a column the item needs"));
  return ResponseResult::success(*item);
}

ResponseResult get_prev_next_file_command(AppContext& ctx, const PrevNextFileArgs& args) {
  const log::Span span(API_LOG_TARGET, "get_prev_next_file",
                       {{"file_id", args.file_id}, {"pid", args.pid}, {"order_type", args.order_type}});
  auto result = get_prev_next_file(ctx, args.file_id, args.pid, args.order_type);
  // The log line gets the error's debug form with its inner cause, and the reply is built from the
  // same error.
  if (!result) return fail_logged("query prev and next file ids error ", result.error());
  return ResponseResult::success(*result);
}

// From the name snapshot when it can serve, else by the statement.
Result<PagedResult<FileInfo>> recent_page(AppContext& ctx, const db::PageRequest& request) {
  // An empty answer means the snapshot cannot serve this request, not that there are no recent
  // files; the statement then decides.
  if (auto page = recent_files_page(ctx, request)) return std::move(*page);
  return FileInfoTable::select_page_recent(ctx.db, request, SqlTail::page("order by mtime desc ", request));
}

ResponseResult query_recent_files_command(AppContext& ctx, const PageArgs& args) {
  const log::Span span(API_LOG_TARGET, "query_recent_files",
                       {{"page_no", args.page_no}, {"page_size", args.page_size}});
  const db::PageRequest request = page_request(args.page_no, args.page_size);
  return ResponseResult::from_result(
      item_page(recent_page(ctx, request)));
}

ResponseResult search_command(AppContext& ctx, const SearchArgs& args) {
  // The search text is the one field passed through log::redacted; the order and paging are logged
  // as given.
  const log::Span span(API_LOG_TARGET, "search",
                       {{"key_word", log::redacted(args.key_word)}, {"order_type", args.order_type}, {"page_no", args.page_no},
                        {"page_size", args.page_size}});
  const db::PageRequest request = page_request(args.page_no, args.page_size);
  auto found = name_search_page(ctx, request, args.key_word);
  // Both branches must have one type, so the snapshot's page is wrapped in a Result; from here on
  // the two sources are treated alike, errors included.
  auto page = item_page(found ? Result<PagedResult<FileInfo>>(std::move(*found))
                              : FileInfoTable::select_page_by_name(ctx.db, request, args.key_word));
  if (!page) return ResponseResult::fail(page.error());
  // Only a search that answered is recorded.
  auto history = new_search_history(Bytes(args.key_word.begin(), args.key_word.end()));
  // Recording is part of the command: if the history entry cannot be built or inserted, the caller
  // gets that error instead of the page already found.
  if (!history) return ResponseResult::fail(history.error());
  if (auto inserted = SearchHistoryTable::insert(ctx.db, *history); !inserted) {
    return ResponseResult::fail(inserted.error());
  }
  return ResponseResult::success(*page);
}

ResponseResult search_history_command(AppContext& ctx) {
  const log::Span span(API_LOG_TARGET, "search_history");
  // Asks for page 1 with 10 entries and a count; the command takes no paging from the caller.
  return ResponseResult::from_result(SearchHistoryTable::select_recent(ctx.db, ctx, {1, 10, true}));
}

void register_browse_commands(Dispatcher& dispatcher) {
  // The name snapshot is built in the background as soon as the key opens the names, so that the first
  // name-ordered page need not wait for all of it.
  static std::once_flag hook_added;
  // The flag is shared by the whole process, so registering a second dispatcher adds no second
  // hook, while the commands below are added to every dispatcher passed in.
  std::call_once(hook_added, [] { settings::add_unlock_hook([](AppContext& ctx) { start_name_snapshot(ctx); }); });
  add_on_context(dispatcher, LIST_DIR_BY_PID, list_dir_by_pid_command);
  add_on_context(dispatcher, QUERY_FOLDERS, query_folders_command);
  add_on_context(dispatcher, GET_FILE_INFO, get_file_info_command);
  add_on_context(dispatcher, GET_PREV_NEXT_FILE, get_prev_next_file_command);
  add_on_context(dispatcher, QUERY_RECENT_FILES, query_recent_files_command);
  add_on_context(dispatcher, SEARCH, search_command);
  // The body takes only the context, so the lambda drops the empty argument object; the two
  // playlist commands below do the same.
  add_on_context(dispatcher, SEARCH_HISTORY, [](AppContext& ctx, NoArgs) { return search_history_command(ctx); });
  add_on_context(dispatcher, CREATE_DIR, create_dir_command);
  add_on_context(dispatcher, RENAME_FILE, rename_file_command);
  add_on_context(dispatcher, MOVE_FILES, move_files_command);
  add_on_context(dispatcher, COPY_FILES, copy_files_command);
  add_on_context(dispatcher, STAR_FILES, star_files_command);
  add_on_context(dispatcher, QUERY_FAVORITE_FILES, query_favorite_files_command);
  add_on_context(dispatcher, ADD_PLAY_LIST, add_play_list_command);
  add_on_context(dispatcher, QUERY_PLAYLIST, [](AppContext& ctx, NoArgs) { return query_playlist_command(ctx); });
  add_on_context(dispatcher, CLEAN_PLAYLIST, [](AppContext& ctx, NoArgs) { return clean_playlist_command(ctx); });
}

}  // namespace orvel_depot_lib::gfile
