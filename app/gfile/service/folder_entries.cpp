/*
 * Adds new entries to the folder tree. create_dir turns a payload into a row, settles its store
 * through get_current_store and passes it to write_new_entry, which does the writing for folders
 * and for callers with companion rows. There the folder lock, the transaction, the name search,
 * the row writes, the index entry and the commit follow in that order, and the first error ends
 * the chain.
 */
#include "app/gfile/service/folder_entries.h"

#include "app/catalog/index_db.h"
#include "app/gfile/service/folder_lock.h"
#include "app/gfile/service/parent_walk.h"
#include "app/settings/store_service.h"
#include "platform/db/database.h"
#include "platform/log/span.h"

namespace orvel_depot_lib::gfile {
namespace {

Bytes with_suffix(const Bytes& base, std::uint64_t n) {
  Bytes candidate = base;
  const std::string suffix = "(" + std::to_string(n) + ")";
  candidate.insert(candidate.end(), suffix.begin(), suffix.end());
  return candidate;
}

}  // namespace

Result<void> get_unique_name(db::Executor& ex, FileInfo& row) {
  if (!row.pid || !row.name) return AppError(AppErrorKind::InvalidParameter);
  // Each suffix goes on this copy because row.name is overwritten by every try: with "a" and
  // "a(1)" taken, the third try is "a(2)", not "a(1)(2)".
  const Bytes base = *row.name;
  for (std::uint64_t n = 0;; ++n) {
    if (n > 0) row.name = with_suffix(base, n);
    auto taken = FileInfoTable::select_by_pid_name(ex, *row.pid, *row.name);
    if (!taken) return taken.error();
    if (!*taken) return {};
  }
}

Result<std::string> get_current_store(AppContext& ctx, std::string_view pid, std::string_view store_id) {
  if (!store_id.empty()) return std::string(store_id);
  if (pid == ROOT_FOLDER_ID) {
    auto stores = settings::query_store_info(ctx);
    if (!stores) return stores.error();
    if (stores->empty()) return AppError(AppErrorKind::StoreNotExistsError);
    return stores->front().id;
  }
  auto parent = FileInfoTable::select_by_id(ctx.db, pid);
  if (!parent) return parent.error();
  if (!*parent) return AppError(AppErrorKind::FileNotExists);
  if (!(*parent)->store_id) return AppError(AppErrorKind::InvalidParameter);
  return *(*parent)->store_id;
}

Result<void> write_new_entry(AppContext& ctx, FileInfo& row, std::uint8_t index_status,
                             const CompanionWrites& companions) {
  if (!row.pid || !row.id) return AppError(AppErrorKind::InvalidParameter);
  // Declared before tx, so it is released after it: the next caller for this folder searches only
  // once this transaction has ended.
  const auto folder = lock_folder(*row.pid);
  auto tx = ctx.db.begin();
  if (!tx) return db_error(tx.error());
  // Comes first because the insert, the companions and the index entry all use the name chosen
  // here; row keeps that name even if a later step fails.
  if (auto named = get_unique_name(*tx, row); !named) return named.error();
  if (auto inserted = FileInfoTable::insert(*tx, row); !inserted) return inserted.error();
  if (companions) {
    if (auto written = companions(*tx, row); !written) return written.error();
  }
  // The index entry comes before the commit: a refused entry rolls the rows back, so a failure never
  // leaves a catalog entry behind (a failed commit can only leave an index entry that names no row).
  if (auto indexed = index_db::index_add_file(ctx, *row.pid, *row.id, name_string(row), index_status); !indexed) {
    return indexed.error();
  }
  if (auto committed = tx->commit(); !committed) return db_error(committed.error());
  return {};
}

Result<std::string> create_dir(AppContext& ctx, model::CreateDirectoryPayload param) {
  // Names are sealed at rest, so the log shows their length only.
  model::CreateDirectoryPayload shown = param;
  shown.name = log::redacted(param.name);
  const log::Span span(SERVICE_LOG_TARGET, "create_dir", {{"param", shown.debug_text()}});
  auto row = new_dir(param);
  if (!row) return row.error();
  auto store = get_current_store(ctx, param.pid, param.store_id);
  if (!store) return store.error();
  row->store_id = std::move(*store);
  row->status = 1;
  if (auto written = write_new_entry(ctx, *row, 1); !written) return written.error();
  // Dereferencing the id is sound here, since write_new_entry refuses a row without one.
  return *row->id;
}

}  // namespace orvel_depot_lib::gfile
