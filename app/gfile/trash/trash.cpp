#include "app/gfile/trash/trash.h"

#include "app/gfile/tables/file_info_table.h"
#include "app/gfile/tables/trash_table.h"
#include "app/serial/row_engine.h"
#include "platform/log/log.h"

namespace orvel_depot_lib::gfile {
namespace {

constexpr std::string_view SERVICE_TARGET = "orvel_depot_lib::gfile::service";
constexpr std::uint8_t STATUS_DONE = 1;
constexpr std::uint8_t STATUS_DELETED = 2;
constexpr std::string_view ROOT_ID = "0";

Result<db::Transaction> begin(AppContext& ctx) {
  auto tx = ctx.db.begin();
  if (!tx) return db_error(tx.error());
  return std::move(*tx);
}

Result<void> commit(db::Transaction& tx) {
  if (auto done = tx.commit(); !done) return db_error(done.error());
  return {};
}

Result<bool> has_trash_row(db::Executor& ex, std::string_view file_id) {
  auto rows = ex.query("select count(1) as count from file_to_delete where file_id = ?", {db::DbValue(std::string(file_id))});
  if (!rows) return db_error(rows.error());
  if (rows->empty()) return false;
  const db::DbValue* count = rows->front().find("count");
  const auto* n = count ? count->get_if<std::int64_t>() : nullptr;
  return n && *n > 0;
}

Result<void> trash_one(db::Executor& ex, const std::string& file_id, const RowClock& clock) {
  auto row = FileInfoTable::select_by_id(ex, file_id);
  if (!row) return row.error();
  if (!*row) {
    log::warn(SERVICE_TARGET, "file {} not exists", file_id);
    return {};
  }
  if ((*row)->status != STATUS_DELETED) {
    if (auto updated = FileInfoTable::update_status(ex, **row, STATUS_DELETED, clock); !updated) return updated.error();
  }
  auto trashed = has_trash_row(ex, file_id);
  if (!trashed) return trashed.error();
  if (*trashed) return {};
  auto entry = new_file_to_delete(file_id, clock);
  if (!entry) return entry.error();
  if (auto inserted = FileToDeleteTable::insert(ex, *entry); !inserted) return inserted.error();
  return {};
}

// A name for `name` that no entry of the root holds: the name itself, else "name(1)", "name(2)", …
Result<Bytes> free_root_name(db::Executor& ex, const Bytes& name) {
  for (std::uint64_t n = 0;; ++n) {
    Bytes candidate = name;
    if (n > 0) {
      const std::string suffix = "(" + std::to_string(n) + ")";
      candidate.insert(candidate.end(), suffix.begin(), suffix.end());
    }
    auto taken = FileInfoTable::select_by_pid_name(ex, ROOT_ID, candidate);
    if (!taken) return taken.error();
    if (!*taken) return candidate;
  }
}

// Puts an entry whose folder row is gone back at the root, where the user can reach it again.
Result<void> rehome_if_orphaned(db::Executor& ex, const serial::FileInfo& row, const RowClock& clock) {
  if (!row.pid || *row.pid == ROOT_ID || !row.id) return {};
  auto folder = FileInfoTable::select_by_id(ex, *row.pid);
  if (!folder) return folder.error();
  if (*folder) return {};
  auto name = free_root_name(ex, row.name.value_or(Bytes{}));
  if (!name) return name.error();
  auto now = now_millis(clock);
  if (!now) return now.error();
  auto moved = exec_rows(ex, {"update file_info set pid=?,name=?,mtime=? where id=?",
                              {db::DbValue(std::string(ROOT_ID)), serial::bytes_to_db(*name), db::DbValue(*now),
                               db::DbValue(*row.id)}});
  if (!moved) return moved.error();
  return {};
}

Result<void> restore_one(db::Executor& ex, const std::string& trash_id, const RowClock& clock) {
  auto entry = FileToDeleteTable::select_by_id(ex, trash_id);
  if (!entry) return entry.error();
  if (!*entry || !(*entry)->file_id) return {};
  const std::string file_id = *(*entry)->file_id;
  // Every trash row of the file goes, so no second row can later delete the restored file for good.
  if (auto removed = FileToDeleteTable::delete_by_column(ex, "file_id", db::DbValue(file_id)); !removed) {
    return removed.error();
  }
  auto row = FileInfoTable::select_by_id(ex, file_id);
  if (!row) return row.error();
  if (!*row) return {};
  if (auto updated = FileInfoTable::update_status(ex, **row, STATUS_DONE, clock); !updated) return updated.error();
  return rehome_if_orphaned(ex, **row, clock);
}

}  // namespace

Result<void> move_to_trash(AppContext& ctx, const std::vector<std::string>& file_ids, const RowClock& clock) {
  if (file_ids.empty()) return AppError(AppErrorKind::InvalidParameter);
  auto tx = begin(ctx);
  if (!tx) return tx.error();
  for (const auto& id : file_ids) {
    if (auto moved = trash_one(*tx, id, clock); !moved) return moved.error();
  }
  return commit(*tx);
}

Result<PagedResult<FileToDeleteResult>> list_trash(AppContext& ctx) {
  const db::PageRequest request{.page_no = 1, .page_size = 100'000, .do_count = true};
  auto page = FileToDeleteTable::select_page_with_file(ctx.db, request);
  if (!page) return page.error();
  PagedResult<FileToDeleteResult> out{.total = page->total,
                                      .page_no = page->page_no,
                                      .page_size = page->page_size,
                                      .do_count = page->do_count};
  out.records.reserve(page->records.size());
  for (const auto& entry : page->records) {
    if (auto record = FileToDeleteResult::from(entry)) out.records.push_back(std::move(*record));
  }
  return out;
}

Result<void> restore_from_trash(AppContext& ctx, const std::vector<std::string>& trash_ids, const RowClock& clock) {
  auto tx = begin(ctx);
  if (!tx) return tx.error();
  for (const auto& id : trash_ids) {
    if (auto restored = restore_one(*tx, id, clock); !restored) return restored.error();
  }
  return commit(*tx);
}

}  // namespace orvel_depot_lib::gfile
