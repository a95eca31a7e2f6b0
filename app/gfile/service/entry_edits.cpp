#include "app/gfile/service/entry_edits.h"

#include <functional>

#include "app/catalog/index_db.h"
#include "app/gfile/service/folder_entries.h"
#include "app/gfile/service/folder_lock.h"
#include "app/gfile/service/parent_walk.h"
#include "app/gfile/tables/file_info_table.h"
#include "app/gfile/tables/file_meta_table.h"
#include "platform/db/database.h"
#include "platform/log/log.h"

namespace orvel_depot_lib::gfile {
namespace {

// Name-index changes of an edit, made only once every statement of its transaction has succeeded and
// right before the commit: a refused edit leaves the index as it was.
using IndexChanges = std::vector<std::function<Result<void>()>>;

Result<void> apply(const IndexChanges& changes) {
  for (const auto& change : changes) {
    if (auto r = change(); !r) return r;
  }
  return {};
}

Result<std::optional<FileInfo>> entry_with_name(db::Executor& ex, std::string_view id) {
  auto row = FileInfoTable::select_by_id(ex, id);
  if (!row) return row.error();
  if (*row && (!(*row)->pid || !(*row)->name || !(*row)->id)) return AppError(AppErrorKind::InvalidParameter);
  return row;
}

// Moves one entry inside the transaction; false when it was left alone.
Result<bool> move_one(AppContext& ctx, db::Executor& tx, std::string_view id, std::string_view to,
                      std::uint64_t now, IndexChanges& index) {
  auto found = entry_with_name(tx, id);
  if (!found) return found.error();
  if (!*found || *(*found)->pid == to) return false;
  FileInfo row = std::move(**found);
  const std::string old_pid = *row.pid;
  const std::string old_name = name_string(row);
  row.pid = std::string(to);
  if (auto named = get_unique_name(tx, row); !named) return named.error();
  if (auto moved = FileInfoTable::update_place(tx, id, to, *row.name, now); !moved) return moved.error();
  const std::string new_name = name_string(row);
  // The index keeps the entry under its former key until it is told both the new name and the new
  // folder: first the name (in the old folder), then the folder.
  if (new_name != old_name) {
    index.push_back([&ctx, id = std::string(id), old_pid, old_name, new_name] {
      return index_db::index_rename_file(ctx, id, old_pid, old_name, new_name);
    });
  }
  index.push_back([&ctx, id = std::string(id), old_pid, to = std::string(to), new_name] {
    return index_db::index_move_file(ctx, id, old_pid, to, new_name);
  });
  return true;
}

// Copies one entry inside the transaction; its new id, or none for an entry that is not finished.
Result<std::optional<std::string>> copy_one(AppContext& ctx, db::Executor& tx, std::string_view id,
                                            std::string_view to, std::uint64_t now, IndexChanges& index) {
  auto found = entry_with_name(tx, id);
  if (!found) return found.error();
  if (!*found) {
    log::error(SERVICE_LOG_TARGET, "file {} not exists", id);
    return AppError(AppErrorKind::FileNotExists);
  }
  if ((*found)->status != 1) return std::optional<std::string>{};
  FileInfo row = std::move(**found);
  auto stamp = new_row_stamp();
  if (!stamp) return stamp.error();
  row.id = stamp->id;
  row.pid = std::string(to);
  row.mtime = now;
  row.src = "";
  if (auto named = get_unique_name(tx, row); !named) return named.error();
  if (auto inserted = FileInfoTable::insert(tx, row); !inserted) return inserted.error();
  if (row.file_type.value_or(0) != 0) {
    auto meta = FileMetaTable::select_by_file_id(tx, id);
    if (!meta) return meta.error();
    if (*meta) {
      auto meta_stamp = new_row_stamp();
      if (!meta_stamp) return meta_stamp.error();
      (*meta)->id = std::move(meta_stamp->id);
      (*meta)->file_id = row.id;
      (*meta)->mtime = now;
      (*meta)->src = "";
      if (auto r = FileMetaTable::insert(tx, **meta); !r) return r.error();
    }
  }
  index.push_back([&ctx, to = std::string(to), id = *row.id, name = name_string(row)] {
    return index_db::index_add_file(ctx, to, id, name, 1);
  });
  return std::optional<std::string>(*row.id);
}

}  // namespace

Result<void> rename_entry(AppContext& ctx, std::string_view file_id, std::string_view name) {
  auto first = entry_with_name(ctx.db, file_id);
  if (!first) return first.error();
  if (!*first) return AppError(AppErrorKind::FileNotExists);
  const auto folder = lock_folder(*(*first)->pid);
  auto tx = ctx.db.begin();
  if (!tx) return db_error(tx.error());
  // Read again inside the transaction: the entry may have moved or gone since.
  auto found = entry_with_name(*tx, file_id);
  if (!found) return found.error();
  if (!*found) return AppError(AppErrorKind::FileNotExists);
  const FileInfo& row = **found;
  const Bytes new_name(name.begin(), name.end());
  auto taken = FileInfoTable::select_by_pid_name(*tx, *row.pid, new_name);
  if (!taken) return taken.error();
  if (*taken) return AppError(AppErrorKind::FileNameExists);
  auto now = now_millis();
  if (!now) return now.error();
  if (auto r = FileInfoTable::update_name(*tx, new_name, *now, file_id); !r) return r.error();
  if (auto r = index_db::index_rename_file(ctx, std::string(file_id), *row.pid, name_string(row), std::string(name));
      !r) {
    return r.error();
  }
  if (auto committed = tx->commit(); !committed) return db_error(committed.error());
  return {};
}

// Places entries into folder `to_file_id`: under its lock and in one transaction, the destination
// check (inside it, so no concurrent move can slip a folder below itself in between), `place` for each
// id in order with one clock reading, the index changes, the commit.
template <class Place>
Result<void> place_entries(AppContext& ctx, const std::vector<std::string>& file_ids, std::string_view to_file_id,
                           Place place) {
  const auto folder = lock_folder(to_file_id);
  auto tx = ctx.db.begin();
  if (!tx) return db_error(tx.error());
  if (auto checked = check_move_dest(*tx, file_ids, to_file_id); !checked) return checked.error();
  auto now = now_millis();
  if (!now) return now.error();
  IndexChanges index;
  for (const std::string& id : file_ids) {
    if (auto placed = place(*tx, id, *now, index); !placed) return placed.error();
  }
  if (auto indexed = apply(index); !indexed) return indexed.error();
  if (auto committed = tx->commit(); !committed) return db_error(committed.error());
  return {};
}

Result<std::size_t> move_entries(AppContext& ctx, const std::vector<std::string>& file_ids,
                                 std::string_view to_file_id) {
  log::debug(SERVICE_LOG_TARGET, "move_file update pid begin");
  std::size_t moved = 0;
  auto done = place_entries(ctx, file_ids, to_file_id,
                            [&](db::Executor& tx, const std::string& id, std::uint64_t now,
                                IndexChanges& index) -> Result<void> {
                              auto one = move_one(ctx, tx, id, to_file_id, now, index);
                              if (!one) return one.error();
                              if (*one) ++moved;
                              return {};
                            });
  if (!done) return done.error();
  log::debug(SERVICE_LOG_TARGET, "move_file update pid done");
  return moved;
}

Result<std::vector<std::string>> copy_entries(AppContext& ctx, const std::vector<std::string>& file_ids,
                                              std::string_view to_file_id) {
  std::vector<std::string> copies;
  auto done = place_entries(ctx, file_ids, to_file_id,
                            [&](db::Executor& tx, const std::string& id, std::uint64_t now,
                                IndexChanges& index) -> Result<void> {
                              auto one = copy_one(ctx, tx, id, to_file_id, now, index);
                              if (!one) return one.error();
                              if (*one) copies.push_back(std::move(**one));
                              return {};
                            });
  if (!done) return done.error();
  return copies;
}

}  // namespace orvel_depot_lib::gfile
