/*
 * Carries out the interface's edits of catalog entries, and keeps the favourites and the playlist.
 * Each command opens a log span, checks its arguments where it has rules for them, calls a service
 * function or a table, and turns the result into a response envelope. Additions to the favourites
 * and to the playlist share one insert template and differ in table and row maker. The two
 * listings read reference rows and answer with file items, leaving out references whose file is
 * gone. Nothing is kept here between calls: the state lives in the context passed in.
 */
#include <algorithm>

#include "app/gfile/commands/browse_commands.h"
#include "app/gfile/commands/command_log.h"
#include "app/gfile/records.h"
#include "app/gfile/service/entry_edits.h"
#include "app/gfile/service/folder_entries.h"
#include "app/gfile/tables/file_info_table.h"
#include "app/gfile/tables/file_star_table.h"
#include "app/gfile/tables/playlist_table.h"
#include "platform/log/span.h"

namespace orvel_depot_lib::gfile {
namespace {

// The data of a command that only writes.
const std::string OK = "OK";

// Rows per insert statement: well below SQLite's bound-parameter limit.
constexpr std::size_t INSERT_BATCH = 500;

// Inserts one new row of a file reference table (favourites, playlist) per id, in order, a few hundred
// rows per statement and all of them in one transaction: the call stands or falls as a whole, and many
// ids cost one commit rather than one each.
template <class Table, class Row>
Result<void> insert_refs(AppContext& ctx, const std::vector<std::string>& file_ids,
                         Result<Row> (*make)(std::string, const RowClock&)) {
  // No ids means success without a transaction; a command that must refuse an empty list checks
  // for it before calling.
  if (file_ids.empty()) return {};
  std::vector<Row> rows;
  rows.reserve(file_ids.size());
  // Every row is built before the transaction begins, so an id whose row cannot be made ends the
  // call with nothing written. Duplicates are not filtered: an id given twice yields two rows to
  // insert.
  for (const std::string& id : file_ids) {
    auto row = make(id, system_row_clock());
    if (!row) return row.error();
    rows.push_back(std::move(*row));
  }
  auto tx = ctx.db.begin();
  if (!tx) return db_error(tx.error());
  // 1,200 ids go out as 500, 500 and 200 rows. Returning from here skips the commit, so batches
  // already inserted are not kept.
  if (auto inserted = Table::insert_list(*tx, rows, INSERT_BATCH); !inserted) return inserted.error();
  if (auto committed = tx->commit(); !committed) return db_error(committed.error());
  return {};
}

}  // namespace

ResponseResult create_dir_command(AppContext& ctx, const CreateDirArgs& args) {
  // The name is redacted before it reaches the log; the ids are logged as they are.
  const log::Span span(API_LOG_TARGET, "create_dir",
                       {{"pid", args.pid}, {"name", log::redacted(args.name)}, {"is_encrypt", args.is_encrypt},
                        {"store_id", args.store_id}});
  model::CreateDirectoryPayload payload{
      .name = args.name, .pid = args.pid, .is_encrypt = args.is_encrypt, .store_id = args.store_id};
  // A report means the payload was refused. This has to come before the payload is moved into
  // create_dir.
  if (auto report = payload.validate()) return refuse_invalid(*report);
  return ResponseResult::from_result(create_dir(ctx, std::move(payload)));
}

ResponseResult rename_file_command(AppContext& ctx, const RenameFileArgs& args) {
  const log::Span span(API_LOG_TARGET, "rename_file",
                       {{"file_id", args.file_id}, {"name", log::redacted(args.name)}});
  const model::RenameFilePayload payload{.file_id = args.file_id, .name = args.name};
  if (auto report = payload.validate()) return refuse_invalid(*report);
  if (auto renamed = rename_entry(ctx, payload.file_id, payload.name); !renamed) {
    return fail_logged("rename file error ", renamed.error());
  }
  return ResponseResult::success(OK);
}

ResponseResult move_files_command(AppContext& ctx, const FileIdsToArgs& args) {
  const log::Span span(API_LOG_TARGET, "move_files",
                       {{"file_ids", list_field(args.file_ids)}, {"to_file_id", args.to_file_id}});
  if (args.file_ids.empty() || args.to_file_id.empty()) return ResponseResult::fail(AppErrorKind::InvalidParameter);
  // An entry cannot be moved into itself. The test compares ids alone and runs before
  // move_entries, so this case gets its own error kind and changes nothing.
  if (std::ranges::find(args.file_ids, args.to_file_id) != args.file_ids.end()) {
    return ResponseResult::fail(AppErrorKind::FileMoveDestFileInvalid);
  }
  if (auto moved = move_entries(ctx, args.file_ids, args.to_file_id); !moved) {
    return fail_logged("parameter validate error ", moved.error());
  }
  // The answer carries the target id, not the "OK" that rename and copy give.
  return ResponseResult::success(args.to_file_id);
}

ResponseResult copy_files_command(AppContext& ctx, const FileIdsToArgs& args) {
  const log::Span span(API_LOG_TARGET, "copy_files",
                       {{"file_ids", list_field(args.file_ids)}, {"to_file_id", args.to_file_id}});
  // There is no test for the target being among the ids, as there is for a move; such a call goes
  // on to copy_entries.
  if (args.file_ids.empty() || args.to_file_id.empty()) return ResponseResult::fail(AppErrorKind::InvalidParameter);
  if (auto copied = copy_entries(ctx, args.file_ids, args.to_file_id); !copied) {
    return fail_logged("copy file error ", copied.error());
  }
  return ResponseResult::success(OK);
}

ResponseResult star_files_command(AppContext& ctx, const FileIdsArgs& args) {
  const log::Span span(API_LOG_TARGET, "star_files");
  // An empty list is answered with "OK", because insert_refs returns early; add_play_list_command
  // refuses the same input.
  if (auto starred = insert_refs<FileStarTable>(ctx, args.file_ids, &new_file_star); !starred) {
    return fail_logged("star file error ", starred.error());
  }
  return ResponseResult::success(OK);
}

ResponseResult query_favorite_files_command(AppContext& ctx, const PageArgs& args) {
  const log::Span span(API_LOG_TARGET, "query_favorite_files",
                       {{"page_no", args.page_no}, {"page_size", args.page_size}});
  // Page 0 is read as page 1: 0 with a size of 20 asks for the first 20 favourites. Any other
  // number passes unchanged.
  const db::PageRequest request{.page_no = args.page_no == 0 ? 1 : args.page_no, .page_size = args.page_size};
  auto rows = FileInfoTable::select_page_favorites(ctx.db, request);
  if (!rows) return ResponseResult::fail(rows.error());
  PagedResult<FileItemResult> page;
  for (const FileInfo& row : rows->records) {
    // A favourite whose file row is gone comes back as a row without id; the total still counts it.
    if (auto item = FileItemResult::from(row)) page.records.push_back(std::move(*item));
  }
  // The counts come from the query, not from the records kept above. If one of 20 rows had no id,
  // the page holds 19 records, so a short page need not be the last one.
  page.total = rows->total;
  page.page_no = rows->page_no;
  page.page_size = rows->page_size;
  page.do_count = rows->do_count;
  return ResponseResult::success(page);
}

ResponseResult add_play_list_command(AppContext& ctx, const FileIdsArgs& args) {
  const log::Span span(API_LOG_TARGET, "add_play_list", {{"file_ids", list_field(args.file_ids)}});
  if (args.file_ids.empty()) return ResponseResult::fail(AppErrorKind::InvalidParameter);
  if (auto added = insert_refs<PlaylistTable>(ctx, args.file_ids, &new_playlist); !added) {
    return ResponseResult::fail(added.error());
  }
  return ResponseResult::success(OK);
}

ResponseResult query_playlist_command(AppContext& ctx) {
  const log::Span span(API_LOG_TARGET, "query_playlist");
  auto entries = PlaylistTable::select_all(ctx.db);
  if (!entries) return ResponseResult::fail(entries.error());
  std::vector<FileItemResult> items;
  for (const Playlist& entry : *entries) {
    if (!entry.file_id) continue;
    // One lookup per entry, in the order select_all gave, so a file listed twice appears twice in
    // the answer.
    auto row = FileInfoTable::select_by_id(ctx.db, *entry.file_id);
    // The outer check is a failed query and ends the command; the inner one is a file that no
    // longer exists and skips just this entry.
    if (!row) return ResponseResult::fail(row.error());
    if (!*row) continue;
    if (auto item = FileItemResult::from(**row)) items.push_back(std::move(*item));
  }
  return ResponseResult::success(items);
}

ResponseResult clean_playlist_command(AppContext& ctx) {
  const log::Span span(API_LOG_TARGET, "clean_playlist");
  if (auto cleaned = PlaylistTable::delete_all(ctx.db); !cleaned) return ResponseResult::fail(cleaned.error());
  return ResponseResult::success(OK);
}

}  // namespace orvel_depot_lib::gfile
