#include "app/gfile/service/permanent_delete.h"

#include <filesystem>
#include <set>
#include <unordered_set>
#include <vector>

#include "app/catalog/key_custody.h"
#include "app/gfile/download/local_paths.h"
#include "app/gfile/local_dirs.h"
#include "app/gfile/object_storage/object_operations.h"
#include "app/gfile/store_access.h"
#include "app/gfile/tables/download_task_table.h"
#include "app/gfile/tables/file_info_table.h"
#include "app/gfile/tables/file_meta_table.h"
#include "app/gfile/tables/file_star_table.h"
#include "app/gfile/tables/playlist_table.h"
#include "app/gfile/tables/trash_table.h"
#include "app/gfile/tables/upload_task_table.h"
#include "app/gfile/upload/chunk_writer.h"
#include "app/settings/tables/store_info_table.h"
#include "core/model/validate_rule.h"
#include "platform/log/log.h"

namespace orvel_depot_lib::gfile {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view TARGET = "orvel_depot_lib::gfile::service";

// Whether a row other than those of entry `id` names `key`: as its object key, as its thumbnail key or as
// its id. Such a key, and every object and local folder it names, is that row's too; rows pulled from a
// peer may name any key in either column, so both are asked whichever column this entry names it in.
Result<bool> named_elsewhere(AppContext& ctx, const std::string& key, const std::string& id) {
  auto rows = ctx.db.query(
      "select 1 from file_info where (object_key = ? or id = ?) and id <> ?"
      " union all select 1 from file_meta where thumb_file_key = ? and (file_id is null or file_id <> ?) limit 1",
      {db::DbValue(key), db::DbValue(key), db::DbValue(id), db::DbValue(key), db::DbValue(id)});
  if (!rows) return db_error(rows.error());
  return !rows->empty();
}

// The entries below folder `root` and the folder itself, every entry after all of its children;
// an entry reached twice (a loop of parent links) is taken once.
Result<std::vector<FileInfo>> subtree_children_first(AppContext& ctx, FileInfo root) {
  struct Frame {
    FileInfo row;
    bool expanded = false;
  };
  std::vector<FileInfo> order;
  std::unordered_set<std::string> seen{*root.id};
  std::vector<Frame> stack;
  stack.push_back({std::move(root)});
  while (!stack.empty()) {
    if (stack.back().expanded || stack.back().row.file_type.value_or(-1) != 0) {
      order.push_back(std::move(stack.back().row));
      stack.pop_back();
      continue;
    }
    stack.back().expanded = true;
    auto children = select_rows<FileInfo>(ctx.db, "select * from file_info where pid = ?",
                                          {db::DbValue(*stack.back().row.id)});
    if (!children) return children.error();
    for (auto& child : *children) {
      if (child.id && seen.insert(*child.id).second) stack.push_back({std::move(child)});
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

Result<OwnedContent> owned_content(AppContext& ctx, const FileInfo& entry, const std::optional<FileMeta>& meta) {
  OwnedContent owned;
  if (validate_rule::is_path_id(*entry.id)) {
    auto shared = named_elsewhere(ctx, *entry.id, *entry.id);
    if (!shared) return shared.error();
    if (!*shared) owned.local_names.insert(*entry.id);
  }
  if (!meta) return owned;
  if (entry.object_key && validate_rule::is_path_id(*entry.object_key)) {
    if (!entry.size || *entry.size < 0 || !meta->chunk_len || *meta->chunk_len == 0) {
      return AppError(AppErrorKind::InvalidParameter);
    }
    auto shared = named_elsewhere(ctx, *entry.object_key, *entry.id);
    if (!shared) return shared.error();
    if (!*shared) {
      owned.object_key = *entry.object_key;
      owned.local_names.insert(*entry.object_key);
      const auto size = static_cast<std::uint64_t>(*entry.size);
      owned.chunks = std::max<std::uint64_t>(1, size / *meta->chunk_len + (size % *meta->chunk_len != 0));
    }
  }
  if (meta->thumb_file_key && validate_rule::is_path_id(*meta->thumb_file_key)) {
    auto shared = named_elsewhere(ctx, *meta->thumb_file_key, *entry.id);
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
// of such a file ("<name>.tmp-…", left by a write that was cut off), in one reading of the folder.
void remove_files_and_temporaries(const Result<fs::path>& folder, const std::set<std::string>& names) {
  if (!folder || names.empty()) return;
  std::error_code ec;
  std::vector<fs::path> doomed;
  for (auto it = fs::directory_iterator(*folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string file = it->path().filename().string();
    const std::size_t temporary = file.find(".tmp-");
    const bool named =
        names.contains(file) || (temporary != std::string::npos && names.contains(file.substr(0, temporary)));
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

template <class Table>
void delete_rows(AppContext& ctx, std::string_view column, const std::string& id, std::string_view failure_text) {
  if (auto deleted = Table::delete_by_column(ctx.db, column, db::DbValue(id)); !deleted) {
    const ErrorSource* cause = deleted.error().source();
    log::write(log::Level::Error, TARGET, std::string(failure_text) + (cause ? cause->text : std::string()));
  }
}

void delete_entry_rows(AppContext& ctx, const std::string& id) {
  delete_rows<FileStarTable>(ctx, "file_id", id, "delete file star record err ");
  delete_rows<PlaylistTable>(ctx, "file_id", id, "delete playlist record err ");
  delete_rows<FileDownloadTaskTable>(ctx, "file_id", id, "delete file download task record err ");
  delete_rows<FileUploadTaskTable>(ctx, "file_id", id, "delete file upload task record err ");
  delete_rows<FileMetaTable>(ctx, "file_id", id, "delete file meta record err ");
  delete_rows<FileInfoTable>(ctx, "id", id, "delete file info record err ");
}

// One entry, its children already gone.
Result<void> delete_entry(AppContext& ctx, const FileInfo& entry) {
  auto meta = FileMetaTable::select_by_file_id(ctx.db, *entry.id);
  if (!meta) return meta.error();
  auto owned = owned_content(ctx, entry, *meta);
  if (!owned) return owned.error();
  if (auto deleted = delete_owned_objects(ctx, entry, *owned); !deleted) return deleted.error();
  remove_local_leftovers(ctx, owned->local_names);
  delete_entry_rows(ctx, *entry.id);
  return {};
}

}  // namespace

Result<void> delete_file_complete(AppContext& ctx, std::string id) {
  if (!validate_rule::is_path_id(id)) return AppError(AppErrorKind::InvalidParameter);
  auto found = FileInfoTable::select_by_id(ctx.db, id);
  if (!found) return found.error();
  if (!*found) return {};
  if (!(*found)->id) (*found)->id = id;
  auto entries = subtree_children_first(ctx, std::move(**found));
  if (!entries) return entries.error();
  for (const FileInfo& entry : *entries) {
    if (auto deleted = delete_entry(ctx, entry); !deleted) return deleted.error();
  }
  return {};
}

Result<void> delete_file_to_delete(AppContext& ctx, const serial::FileToDelete& entry) {
  if (!entry.id || !entry.file_id) return AppError(AppErrorKind::InvalidParameter);
  if (auto deleted = delete_file_complete(ctx, *entry.file_id); !deleted) return deleted.error();
  delete_rows<FileToDeleteTable>(ctx, "id", *entry.id, "delete file to delete record err ");
  return {};
}

}  // namespace orvel_depot_lib::gfile
