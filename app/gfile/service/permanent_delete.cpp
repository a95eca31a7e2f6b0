#include "app/gfile/service/permanent_delete.h"

#include <filesystem>
#include <set>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/catalog/key_custody.h"
#include "app/gfile/download/local_paths.h"
#include "app/gfile/download/object_fetch.h"
#include "app/gfile/local_dirs.h"
#include "app/gfile/object_storage/object_operations.h"
#include "app/gfile/service/deletion_journal.h"
#include "app/gfile/store_access.h"
#include "app/gfile/tables/file_info_table.h"
#include "app/gfile/tables/file_meta_table.h"
#include "app/gfile/tables/trash_table.h"
#include "app/gfile/transfer/running_transfers.h"
#include "app/gfile/upload/chunk_writer.h"
#include "app/settings/tables/store_info_table.h"
#include "core/model/validate_rule.h"
#include "platform/log/log.h"

namespace orvel_depot_lib::gfile {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view TARGET = "orvel_depot_lib::gfile::service";

// The entries of the batch being deleted whose content is gone and whose rows go with the batch's: they
// no longer own anything, so a key only they and the entry at hand name is free to go.
using DoneEntries = std::unordered_set<std::string>;

// Whether a row other than those of entry `id` and of `done` names `key`: as its object key, as its
// thumbnail key or as its id. Such a key, and every object and local folder it names, is that row's too;
// rows pulled from a peer may name any key in either column, so both are asked whichever column this
// entry names it in.
Result<bool> named_elsewhere(AppContext& ctx, const std::string& key, const std::string& id, const DoneEntries& done) {
  // One more owner than `done` holds is enough to know whether any other names it; the union counts
  // each owner once, however many of its columns and meta rows name the key.
  auto rows = ctx.db.query(
      "select id as owner from file_info where (object_key = ? or id = ?) and id <> ?"
      " union select file_id as owner from file_meta where thumb_file_key = ? and (file_id is null or file_id <> ?)"
      " limit ?",
      {db::DbValue(key), db::DbValue(key), db::DbValue(id), db::DbValue(key), db::DbValue(id),
       db::DbValue(static_cast<std::int64_t>(done.size() + 1))});
  if (!rows) return db_error(rows.error());
  for (const db::Row& row : *rows) {
    const db::DbValue* owner = row.find("owner");
    const std::string* text = owner == nullptr ? nullptr : owner->get_if<std::string>();
    if (text == nullptr || !done.contains(*text)) return true;
  }
  return false;
}

// One entry of a subtree being deleted: the columns its deletion reads, and whether it has a meta row.
struct DoomedEntry {
  FileInfo row;
  bool has_meta = false;
};

// Entry `root_id` and everything below it through folders, from one statement however deep the tree;
// each id once. The recursion keeps each row's values once, so parent links that form a loop end it.
Result<std::vector<DoomedEntry>> subtree_of(AppContext& ctx, const std::string& root_id) {
  auto rows = ctx.db.query(
      "with recursive sub(id, pid, file_type, size, store_id, object_key) as"
      " (select id, pid, file_type, size, store_id, object_key from file_info where id = ?"
      " union select f.id, f.pid, f.file_type, f.size, f.store_id, f.object_key from file_info f"
      " join sub on f.pid = sub.id where sub.file_type = 0)"
      " select id, pid, file_type, size, store_id, object_key,"
      " exists(select 1 from file_meta m where m.file_id = sub.id) as has_meta from sub",
      {db::DbValue(root_id)});
  if (!rows) return db_error(rows.error());
  std::vector<DoomedEntry> entries;
  std::unordered_set<std::string> seen;
  for (db::Row& row : *rows) {
    const db::DbValue* flag = row.find("has_meta");
    const bool has_meta =
        flag != nullptr && flag->get_if<std::int64_t>() != nullptr && *flag->get_if<std::int64_t>();
    auto decoded = decode_row<FileInfo>(std::move(row));
    if (!decoded) return decoded.error();
    if (decoded->id && seen.insert(*decoded->id).second) entries.push_back({std::move(*decoded), has_meta});
  }
  return entries;
}

// The entries of `entries` reachable from `root_id`, each after all of its children: an iterative walk
// on a stack of its own, so no depth exhausts the thread's stack, taking each entry once.
std::vector<const DoomedEntry*> children_first(const std::vector<DoomedEntry>& entries,
                                               const std::string& root_id) {
  std::unordered_map<std::string_view, std::vector<const DoomedEntry*>> children;
  const DoomedEntry* root = nullptr;
  for (const DoomedEntry& e : entries) {
    if (*e.row.id == root_id) root = &e;
    if (e.row.pid) children[*e.row.pid].push_back(&e);
  }
  std::vector<const DoomedEntry*> order;
  if (root == nullptr) return order;
  order.reserve(entries.size());
  std::unordered_set<const DoomedEntry*> taken{root};
  std::vector<std::pair<const DoomedEntry*, bool>> stack{{root, false}};
  while (!stack.empty()) {
    auto& [entry, expanded] = stack.back();
    if (expanded || entry->row.file_type.value_or(-1) != 0) {
      order.push_back(entry);
      stack.pop_back();
      continue;
    }
    expanded = true;
    const auto below = children.find(*entry->row.id);
    if (below == children.end()) continue;
    for (const DoomedEntry* child : below->second) {
      if (taken.insert(child).second) stack.emplace_back(child, false);
    }
  }
  return order;
}

// What deleting one entry removes: the objects of its keys, and the local places of its id and keys.
struct OwnedContent {
  std::optional<std::string> object_key;  // set when no other row names it
  std::optional<std::string> thumb_key;   // likewise
  std::uint64_t chunks = 0;
  std::set<std::string> local_names;  // the id and keys that no other row names
};

Result<OwnedContent> owned_content(AppContext& ctx, const FileInfo& entry, const std::optional<FileMeta>& meta,
                                   const DoneEntries& done) {
  OwnedContent owned;
  if (validate_rule::is_path_id(*entry.id)) {
    auto shared = named_elsewhere(ctx, *entry.id, *entry.id, done);
    if (!shared) return shared.error();
    if (!*shared) owned.local_names.insert(*entry.id);
  }
  if (!meta) return owned;
  if (entry.object_key && validate_rule::is_path_id(*entry.object_key)) {
    if (!entry.size || *entry.size < 0 || !meta->chunk_len || *meta->chunk_len == 0) {
      return AppError(AppErrorKind::InvalidParameter);
    }
    auto shared = named_elsewhere(ctx, *entry.object_key, *entry.id, done);
    if (!shared) return shared.error();
    if (!*shared) {
      owned.object_key = *entry.object_key;
      owned.local_names.insert(*entry.object_key);
      const auto size = static_cast<std::uint64_t>(*entry.size);
      owned.chunks = std::max<std::uint64_t>(1, size / *meta->chunk_len + (size % *meta->chunk_len != 0));
    }
  }
  if (meta->thumb_file_key && validate_rule::is_path_id(*meta->thumb_file_key)) {
    auto shared = named_elsewhere(ctx, *meta->thumb_file_key, *entry.id, done);
    if (!shared) return shared.error();
    if (!*shared) {
      owned.thumb_key = *meta->thumb_file_key;
      owned.local_names.insert(*meta->thumb_file_key);
    }
  }
  return owned;
}

Result<void> delete_owned_objects(AppContext& ctx, const FileInfo& entry, const OwnedContent& owned) {
  if (!owned.object_key && !owned.thumb_key) return {};
  if (!entry.store_id) return {};
  auto row = settings::StoreInfoTable::select_store_info_by_id(ctx.db, *entry.store_id);
  if (!row) return row.error();
  if (!*row) return {};
  auto store = open_catalog_store(ctx, *entry.store_id);
  if (!store) return store.error();
  const ObjectKeys keys = object_keys_of(ctx);
  std::vector<std::string> names;
  if (owned.object_key) {
    for (std::uint64_t i = 0; i < owned.chunks; ++i) names.push_back(chunk_object_key(*owned.object_key, i));
    names.push_back(*owned.object_key);
  }
  if (owned.thumb_key) names.push_back(chunk_object_key(*owned.thumb_key, 0));
  return delete_objects(*store, keys, std::move(names));
}

// Removes the folder at `path` with everything in it; a plain file there, an absent path and failures
// are left alone.
void remove_folder(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(path, ec))) fs::remove_all(path, ec);
}

// Removes the plain file at `path`; anything else there is left alone.
void remove_plain_file(const fs::path& path) {
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(path, ec))) fs::remove(path, ec);
}

// Removes the plain files directly in `folder` that are named by one of `names`, or are a temporary
// of such a file (object_fetch.h, left by a write that was cut off), in one reading of the folder.
void remove_files_and_temporaries(const Result<fs::path>& folder, const std::set<std::string>& names) {
  if (!folder || names.empty()) return;
  std::error_code ec;
  std::vector<fs::path> doomed;
  for (auto it = fs::directory_iterator(*folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string file = it->path().filename().string();
    const bool named = names.contains(file) || is_temporary_of(file, names);
    std::error_code status;
    if (named && fs::is_regular_file(it->symlink_status(status))) doomed.push_back(it->path());
  }
  for (const fs::path& path : doomed) fs::remove(path, ec);
}

// Removes what the program keeps on this machine under each of `names` (ids and keys that are plain
// ids): in the cache folder's "download" the folder of encrypted chunks, stream-cache chunks and
// thumbnail fetches with their temporaries; in its "upload" the folder of sealed chunks and the picture
// job's "<name>-thumb" (with its ".part"); in the local data folder the preloaded copy or thumbnail with
// the temporaries of its writes.
void remove_local_leftovers(const AppContext& ctx, const std::set<std::string>& names) {
  const Result<fs::path> upload = get_upload_dir(ctx);
  for (const std::string& name : names) {
    if (auto chunks = chunk_folder(ctx, name)) remove_folder(*chunks);
    if (!upload) continue;
    remove_folder(*upload / name);
    remove_plain_file(*upload / (name + "-thumb"));
    remove_plain_file(*upload / (name + "-thumb.part"));
  }
  remove_files_and_temporaries(local_data_folder(ctx), names);
}

void log_row_failure(std::string_view failure_text, const AppError& error) {
  const ErrorSource* cause = error.source();
  log::write(log::Level::Error, TARGET, std::string(failure_text) + (cause ? cause->text : std::string()));
}

template <class Table>
void delete_rows(AppContext& ctx, std::string_view column, const std::string& id, std::string_view failure_text) {
  if (auto deleted = Table::delete_by_column(ctx.db, column, db::DbValue(id)); !deleted) {
    log_row_failure(failure_text, deleted.error());
  }
}

// The rows of `ids`, whose objects and local leftovers are gone: each row kind by one statement ("delete
// from T where K = ?" for a single entry, "... in (?,...)" for several) and the six kinds in one
// transaction, so that a deep tree costs a few statements and one commit per batch instead of six
// commits per entry. A kind that fails is logged and the next is still deleted; rows a failed commit
// kept stay for a repeated call.
void delete_rows_of(AppContext& ctx, const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  auto tx = ctx.db.begin();
  db::Executor& ex = tx ? static_cast<db::Executor&>(*tx) : ctx.db;
  const auto delete_all = [&](std::string_view table, std::string_view column, std::string_view failure_text) {
    std::string sql = "delete from " + std::string(table) + " where " + std::string(column);
    sql += ids.size() == 1 ? " = ?" : " in " + value_markers(ids.size());
    db::DbArray args;
    for (const std::string& id : ids) args.push_back(db::DbValue(id));
    if (auto deleted = exec_rows(ex, db::Statement{std::move(sql), std::move(args)}); !deleted) {
      log_row_failure(failure_text, deleted.error());
    }
  };
  delete_all("file_star", "file_id", "delete file star record err ");
  delete_all("playlist", "file_id", "delete playlist record err ");
  delete_all("file_download_task", "file_id", "delete file download task record err ");
  delete_all("file_upload_task", "file_id", "delete file upload task record err ");
  delete_all("file_meta", "file_id", "delete file meta record err ");
  delete_all("file_info", "id", "delete file info record err ");
  if (tx) {
    if (auto committed = tx->commit(); !committed) {
      log_row_failure("delete file info record err ", db_error(committed.error()));
    }
  }
}

// The objects and local leftovers of one entry with a meta row, its children already gone. `touched`
// turns true once anything of it may be gone.
Result<void> delete_content(AppContext& ctx, const FileInfo& entry, const DoneEntries& done, bool& touched) {
  auto meta = FileMetaTable::select_by_file_id(ctx.db, *entry.id);
  if (!meta) return meta.error();
  auto owned = owned_content(ctx, entry, *meta, done);
  if (!owned) return owned.error();
  touched = true;
  if (auto deleted = delete_owned_objects(ctx, entry, *owned); !deleted) return deleted.error();
  remove_local_leftovers(ctx, owned->local_names);
  return {};
}

// The local leftovers of an entry without a meta row (a folder): nothing but the download working folder
// of its id can hold anything of it, and the name check runs only when that folder is there.
Result<void> delete_bare_entry(AppContext& ctx, const FileInfo& entry, const DoneEntries& done, bool& touched) {
  auto chunks = chunk_folder(ctx, *entry.id);
  std::error_code ec;
  if (!chunks || !fs::is_directory(fs::symlink_status(*chunks, ec))) return {};
  auto shared = named_elsewhere(ctx, *entry.id, *entry.id, done);
  if (!shared) return shared.error();
  if (!*shared) {
    touched = true;
    remove_folder(*chunks);
  }
  return {};
}

// Entries per batch: their files go into the journal in one line, their transfers are stopped together
// and their rows go in one transaction.
constexpr std::size_t ROW_BATCH = 500;

// Deletes one batch of entries, each after its children: the journal names its files first (entries
// without a meta row own no object, and their rows go with the batch's in one transaction), then every
// transfer of them is stopped and waited for, then each entry's content goes, and the rows of the batch
// go last, while no transfer of them can start. On a failure the rows of the entries done before it
// still go.
Result<void> delete_batch(AppContext& ctx, DeletionJournal& journal, const std::string& deletion,
                          std::span<const DoomedEntry* const> batch, bool& touched) {
  std::vector<std::string> files;
  for (const DoomedEntry* entry : batch) {
    if (entry->has_meta) files.push_back(*entry->row.id);
  }
  if (auto journaled = journal.entries(deletion, files); !journaled) return journaled.error();
  const FileStop stopped = running_transfers().stop(std::move(files), TRANSFER_STOP_WAIT);
  if (!stopped.stopped()) {
    log::write(log::Level::Error, TARGET, "a transfer of a file being deleted did not stop");
    return AppError(AppErrorKind::DeleteObjectError);
  }
  DoneEntries done;
  Result<void> outcome;
  for (const DoomedEntry* entry : batch) {
    outcome = entry->has_meta ? delete_content(ctx, entry->row, done, touched)
                              : delete_bare_entry(ctx, entry->row, done, touched);
    if (!outcome) break;
    done.insert(*entry->row.id);
  }
  if (!done.empty()) touched = true;
  delete_rows_of(ctx, std::vector<std::string>(done.begin(), done.end()));
  return outcome;
}

// The trash row of a deletion, once its entry is gone; a failure is logged only.
void delete_trash_row(AppContext& ctx, const std::optional<std::string>& trash_id) {
  if (trash_id) delete_rows<FileToDeleteTable>(ctx, "id", *trash_id, "delete file to delete record err ");
}

// Deletes entry `id` with everything below it, and then trash row `trash_id`, under the journal's
// deletion `resumed` (one an earlier run left open) or a new one. The deletion stays open in the journal
// when it fails after anything may have gone, so that its entries are not restored and a later unlock
// finishes it; a deletion that failed before it touched anything is closed.
Result<void> run_deletion(AppContext& ctx, const std::string& id, const std::optional<std::string>& trash_id,
                          const std::optional<std::string>& resumed) {
  DeletionJournal& journal = deletion_journal(ctx);
  auto found = FileInfoTable::select_by_id(ctx.db, id);
  if (!found) return found.error();
  if (!*found) {
    delete_trash_row(ctx, trash_id);
    if (resumed) journal.finish(id);
    return {};
  }
  auto entries = subtree_of(ctx, id);
  if (!entries) return entries.error();
  std::string deletion;
  if (resumed) {
    deletion = *resumed;
  } else {
    // A trash id that is no plain id cannot be written into the journal: the trash row still goes at the end.
    auto begun = journal.begin(id, trash_id && validate_rule::is_path_id(*trash_id) ? trash_id : std::nullopt);
    if (!begun) return begun.error();
    deletion = std::move(*begun);
  }
  // What an earlier run did before it was cut off is not known: its deletion counts as touched.
  bool touched = resumed.has_value();
  const std::vector<const DoomedEntry*> order = children_first(*entries, id);
  for (std::size_t at = 0; at < order.size(); at += ROW_BATCH) {
    const std::span<const DoomedEntry* const> batch(order.data() + at, std::min(ROW_BATCH, order.size() - at));
    if (auto deleted = delete_batch(ctx, journal, deletion, batch, touched); !deleted) {
      if (!touched) journal.end(deletion);
      return deleted.error();
    }
  }
  delete_trash_row(ctx, trash_id);
  journal.finish(id);
  return {};
}

}  // namespace

Result<void> delete_file_complete(AppContext& ctx, std::string id) {
  if (!validate_rule::is_path_id(id)) return AppError(AppErrorKind::InvalidParameter);
  return run_deletion(ctx, id, std::nullopt, std::nullopt);
}

Result<void> delete_file_to_delete(AppContext& ctx, const serial::FileToDelete& entry) {
  if (!entry.id || !entry.file_id) return AppError(AppErrorKind::InvalidParameter);
  if (!validate_rule::is_path_id(*entry.file_id)) return AppError(AppErrorKind::InvalidParameter);
  return run_deletion(ctx, *entry.file_id, entry.id, std::nullopt);
}

void resume_interrupted_deletions(AppContext& ctx) {
  for (const OpenDeletion& open : deletion_journal(ctx).take_left_open()) {
    log::write(log::Level::Info, TARGET, "resume deletion of " + open.root_id);
    if (auto resumed = run_deletion(ctx, open.root_id, open.trash_id, open.id); !resumed) {
      log::write(log::Level::Error, TARGET, "resume deletion of " + open.root_id + " err " + std::string(resumed.error().key()));
    }
  }
}

bool is_being_deleted(AppContext& ctx, const std::string& file_id) { return deletion_journal(ctx).pending(file_id); }

}  // namespace orvel_depot_lib::gfile
