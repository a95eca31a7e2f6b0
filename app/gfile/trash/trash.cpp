#include "app/gfile/trash/trash.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <span>

#include "app/catalog/index_db.h"
#include "app/gfile/service/permanent_delete.h"
#include "app/gfile/tables/file_info_table.h"
#include "app/gfile/tables/task_table.h"
#include "app/gfile/tables/trash_table.h"
#include "app/serial/row_engine.h"
#include "platform/log/log.h"

namespace orvel_depot_lib::gfile {
namespace {

constexpr std::string_view SERVICE_TARGET = "orvel_depot_lib::gfile::service";
constexpr std::uint8_t STATUS_DONE = 1;
constexpr std::uint8_t STATUS_DELETED = 2;
// A file whose upload never finished, listed as a failed upload.
constexpr std::uint8_t STATUS_FAILED = TASK_FAILED;
constexpr std::string_view ROOT_ID = "0";
// Ids per statement: well below SQLite's bound-parameter limit, large enough that ten thousand
// entries take a few dozen statements instead of tens of thousands.
constexpr std::size_t BATCH = 500;

using IdBatch = std::span<const std::string>;
// Name-index changes of a call, made once every statement has succeeded and right before the commit,
// so that a rolled-back call leaves the index as it was.
using IndexChanges = std::vector<std::function<Result<void>()>>;

Result<db::Transaction> begin(AppContext& ctx) {
  auto tx = ctx.db.begin();
  if (!tx) return db_error(tx.error());
  return std::move(*tx);
}

Result<void> commit(db::Transaction& tx) {
  if (auto done = tx.commit(); !done) return db_error(done.error());
  return {};
}

// The ids as bound values after `leading`.
db::DbArray bound(IdBatch ids, db::DbArray leading = {}) {
  for (const auto& id : ids) leading.emplace_back(id);
  return leading;
}

// The ids once each, in their first order.
std::vector<std::string> distinct(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  std::set<std::string_view> seen;
  for (const auto& id : ids) {
    if (seen.insert(id).second) out.push_back(id);
  }
  return out;
}

// The rows whose `column` is one of `ids`, with the columns `columns` only.
template <class Row>
Result<std::vector<Row>> select_in(db::Executor& ex, std::string_view table, std::string_view column, IdBatch ids,
                                   std::string_view columns = "*") {
  auto rows = ex.query("select " + std::string(columns) + " from " + std::string(table) + " where " +
                           std::string(column) + " in " + value_markers(ids.size()),
                       bound(ids));
  if (!rows) return db_error(rows.error());
  return decode_rows<Row>(std::move(*rows));
}

Result<void> set_status(db::Executor& ex, std::uint8_t status, std::uint64_t mtime, IdBatch ids) {
  if (ids.empty()) return {};
  auto changed = exec_rows(ex, {"update file_info set status=?,mtime=? where id in " + value_markers(ids.size()),
                                bound(ids, {db::DbValue(static_cast<std::uint32_t>(status)), db::DbValue(mtime)})});
  if (!changed) return changed.error();
  return {};
}

Result<void> trash_batch(db::Executor& ex, IdBatch ids, const RowClock& clock) {
  // Only what the move reads: opening every name would cost more than the move itself.
  auto files = select_in<serial::FileInfo>(ex, "file_info", "id", ids, "id, status");
  if (!files) return files.error();
  auto trashed = select_in<serial::FileToDelete>(ex, "file_to_delete", "file_id", ids);
  if (!trashed) return trashed.error();
  std::map<std::string_view, const serial::FileInfo*> by_id;
  for (const auto& f : *files) by_id.emplace(*f.id, &f);
  std::set<std::string_view> in_trash;
  for (const auto& t : *trashed) {
    if (t.file_id) in_trash.insert(*t.file_id);
  }

  auto now = now_millis(clock);
  if (!now) return now.error();
  std::vector<std::string> to_mark;
  std::vector<serial::FileToDelete> new_rows;
  for (const auto& id : ids) {
    auto found = by_id.find(id);
    if (found == by_id.end()) {
      log::warn(SERVICE_TARGET, "file {} not exists", id);
      continue;
    }
    if (found->second->status != STATUS_DELETED) to_mark.push_back(id);
    // An entry already in the trash keeps its first trash row, so its 15 days are not restarted.
    if (in_trash.contains(id)) continue;
    auto entry = new_file_to_delete(id, clock);
    if (!entry) return entry.error();
    new_rows.push_back(std::move(*entry));
  }
  if (auto marked = set_status(ex, STATUS_DELETED, *now, to_mark); !marked) return marked.error();
  if (new_rows.empty()) return {};
  if (auto inserted = FileToDeleteTable::insert_list(ex, new_rows, BATCH); !inserted) return inserted.error();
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

std::string name_text(const Bytes& name) { return std::string(name.begin(), name.end()); }

// Puts entries whose folder row is gone back at the root, where the user can reach them again, and
// queues the index changes that follow them there: first the new name (in the old folder), then the
// new folder, as a move does.
Result<void> rehome_orphans(AppContext& ctx, db::Executor& ex, const std::vector<serial::FileInfo>& restored,
                            std::uint64_t mtime, IndexChanges& index) {
  std::vector<std::string> parents;
  for (const auto& row : restored) {
    if (row.pid && *row.pid != ROOT_ID) parents.push_back(*row.pid);
  }
  parents = distinct(parents);
  if (parents.empty()) return {};
  auto present = select_in<serial::FileInfo>(ex, "file_info", "id", parents);
  if (!present) return present.error();
  std::set<std::string_view> existing;
  for (const auto& p : *present) existing.insert(*p.id);
  for (const auto& row : restored) {
    if (!row.pid || *row.pid == ROOT_ID || existing.contains(*row.pid)) continue;
    auto name = free_root_name(ex, row.name.value_or(Bytes{}));
    if (!name) return name.error();
    auto moved = exec_rows(ex, {"update file_info set pid=?,name=?,mtime=? where id=?",
                                {db::DbValue(std::string(ROOT_ID)), serial::bytes_to_db(*name), db::DbValue(mtime),
                                 db::DbValue(*row.id)}});
    if (!moved) return moved.error();
    const std::string old_name = name_text(row.name.value_or(Bytes{}));
    const std::string new_name = name_text(*name);
    if (new_name != old_name) {
      index.push_back([&ctx, id = *row.id, pid = *row.pid, old_name, new_name] {
        return index_db::index_rename_file(ctx, id, pid, old_name, new_name);
      });
    }
    index.push_back([&ctx, id = *row.id, pid = *row.pid, new_name] {
      return index_db::index_move_file(ctx, id, pid, std::string(ROOT_ID), new_name);
    });
  }
  return {};
}

// The files among `ids` with an upload task that is not done: their chunks may never all have been
// stored, so a restore must not offer them as whole.
Result<std::set<std::string>> unfinished_uploads(db::Executor& ex, IdBatch ids) {
  auto tasks = select_in<serial::FileUploadTask>(ex, "file_upload_task", "file_id", ids);
  if (!tasks) return tasks.error();
  std::set<std::string> out;
  for (const auto& t : *tasks) {
    if (t.file_id && t.status != TASK_DONE) out.insert(*t.file_id);
  }
  return out;
}

Result<void> restore_batch(AppContext& ctx, db::Executor& ex, IdBatch trash_ids, const RowClock& clock,
                           IndexChanges& index) {
  auto entries = select_in<serial::FileToDelete>(ex, "file_to_delete", "id", trash_ids);
  if (!entries) return entries.error();
  std::vector<std::string> file_ids;
  for (const auto& e : *entries) {
    if (!e.file_id) continue;
    // Its deletion for good has begun and may have taken objects already: it is finished, never undone.
    if (is_being_deleted(ctx, *e.file_id)) {
      log::warn(SERVICE_TARGET, "file {} is being deleted for good, not restored", *e.file_id);
      continue;
    }
    file_ids.push_back(*e.file_id);
  }
  file_ids = distinct(file_ids);
  if (file_ids.empty()) return {};
  // Every trash row of each file goes, so no second row can later delete a restored file for good.
  if (auto removed = exec_rows(ex, {"delete from file_to_delete where file_id in " + value_markers(file_ids.size()),
                                    bound(file_ids)});
      !removed) {
    return removed.error();
  }
  auto files = select_in<serial::FileInfo>(ex, "file_info", "id", file_ids);
  if (!files) return files.error();
  auto unfinished = unfinished_uploads(ex, file_ids);
  if (!unfinished) return unfinished.error();
  std::vector<std::string> done, failed;
  for (const auto& f : *files) (unfinished->contains(*f.id) ? failed : done).push_back(*f.id);
  auto now = now_millis(clock);
  if (!now) return now.error();
  if (auto marked = set_status(ex, STATUS_DONE, *now, done); !marked) return marked.error();
  if (auto marked = set_status(ex, STATUS_FAILED, *now, failed); !marked) return marked.error();
  return rehome_orphans(ctx, ex, *files, *now, index);
}

// Runs `step` on the distinct ids, BATCH at a time, in one transaction; the index changes the steps
// queued are made before the commit.
template <class Step>
Result<void> in_batches(AppContext& ctx, const std::vector<std::string>& ids, Step step) {
  const auto unique = distinct(ids);
  auto tx = begin(ctx);
  if (!tx) return tx.error();
  IndexChanges index;
  for (std::size_t at = 0; at < unique.size(); at += BATCH) {
    const IdBatch batch(unique.data() + at, std::min(BATCH, unique.size() - at));
    if (auto done = step(*tx, batch, index); !done) return done.error();
  }
  for (const auto& change : index) {
    if (auto changed = change(); !changed) return changed.error();
  }
  return commit(*tx);
}

// Deletes trash entries for good, together in the deletion's batches (permanent_delete.h), each unless
// its file is no longer in the trash: then only the entry goes, so a stale entry can never delete a file
// the user has restored. Each failure is logged and the entry keeps its rows; the first is returned.
Result<void> delete_entries_for_good(AppContext& ctx, const std::vector<serial::FileToDelete>& entries) {
  Result<void> outcome;
  for (const auto& deleted : delete_files_to_delete(ctx, entries, TrashedOnly::Yes)) {
    if (deleted) continue;
    log::error(SERVICE_TARGET, "do_delete_by_file err {}", deleted.error().key());
    if (outcome) outcome = deleted.error();
  }
  return outcome;
}

// The trash rows with these ids, once each in the order of their first mention; ids that name no row
// are passed over. A failed read is kept in `failure` and its ids passed over.
std::vector<serial::FileToDelete> trash_rows(AppContext& ctx, const std::vector<std::string>& trash_ids,
                                             Result<void>& failure) {
  const auto unique = distinct(trash_ids);
  std::vector<serial::FileToDelete> out;
  for (std::size_t at = 0; at < unique.size(); at += BATCH) {
    const IdBatch batch(unique.data() + at, std::min(BATCH, unique.size() - at));
    auto rows = select_in<serial::FileToDelete>(ctx.db, "file_to_delete", "id", batch);
    if (!rows) {
      if (failure) failure = rows.error();
      continue;
    }
    std::map<std::string_view, const serial::FileToDelete*> by_id;
    for (const auto& row : *rows) by_id.emplace(*row.id, &row);
    for (const auto& id : batch) {
      const auto found = by_id.find(id);
      if (found != by_id.end() && found->second->file_id) out.push_back(*found->second);
    }
  }
  return out;
}

}  // namespace

Result<void> move_to_trash(AppContext& ctx, const std::vector<std::string>& file_ids, const RowClock& clock) {
  if (file_ids.empty()) return AppError(AppErrorKind::InvalidParameter);
  return in_batches(ctx, file_ids,
                    [&](db::Executor& ex, IdBatch batch, IndexChanges&) { return trash_batch(ex, batch, clock); });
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
  return in_batches(ctx, trash_ids, [&](db::Executor& ex, IdBatch batch, IndexChanges& index) {
    return restore_batch(ctx, ex, batch, clock, index);
  });
}

Result<void> delete_for_good(AppContext& ctx, const std::vector<std::string>& trash_ids, bool all) {
  std::vector<serial::FileToDelete> entries;
  Result<void> read;
  if (all) {
    // The trash listing's own query; of its records only the ids are needed, so the names it carries
    // are neither decoded nor opened.
    static constexpr std::string_view ENTRY_COLUMNS[] = {"id", "file_id"};
    const db::PageRequest request{.page_no = 1, .page_size = 100'000, .do_count = true};
    auto page = FileToDeleteTable::select_page_with_file(ctx.db, request, {.only_columns = ENTRY_COLUMNS});
    if (!page) return page.error();
    entries.reserve(page->records.size());
    for (const auto& entry : page->records) {
      if (entry.id && entry.file_id) entries.push_back(serial::FileToDelete{.id = entry.id, .file_id = entry.file_id});
    }
  } else {
    entries = trash_rows(ctx, trash_ids, read);
  }
  // The first failure is the answer; the entries after it are still handled.
  auto deleted = delete_entries_for_good(ctx, entries);
  if (!read) return read;
  return deleted;
}

}  // namespace orvel_depot_lib::gfile
