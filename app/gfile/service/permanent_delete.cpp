#include "app/gfile/service/permanent_delete.h"

#include <algorithm>
#include <filesystem>
#include <map>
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
constexpr std::uint8_t STATUS_DELETED = 2;

// Ids bound in one statement: well below SQLite's bound-parameter limit even three times over.
constexpr std::size_t STATEMENT_IDS = 500;

using IdSpan = std::span<const std::string>;

// The ids as bound values, `times` times over.
db::DbArray bound(IdSpan ids, int times = 1) {
  db::DbArray args;
  args.reserve(ids.size() * static_cast<std::size_t>(times));
  for (int t = 0; t < times; ++t) {
    for (const std::string& id : ids) args.emplace_back(id);
  }
  return args;
}

// Runs `read` on `ids`, STATEMENT_IDS at a time.
template <class Read>
Result<void> in_chunks(IdSpan ids, Read read) {
  for (std::size_t at = 0; at < ids.size(); at += STATEMENT_IDS) {
    if (auto done = read(ids.subspan(at, std::min(STATEMENT_IDS, ids.size() - at))); !done) return done;
  }
  return {};
}

const std::string* text_of(const db::Row& row, std::string_view column) {
  const db::DbValue* value = row.find(column);
  return value == nullptr ? nullptr : value->get_if<std::string>();
}

// One entry of a subtree being deleted: the columns of its file row that its deletion reads. A subtree
// holds one per entry, and moves them around, so it keeps no others.
struct DoomedEntry {
  std::optional<std::string> id;
  std::optional<std::string> pid;
  std::optional<std::int16_t> file_type;
  std::optional<std::int64_t> size;
  std::optional<std::string> store_id;
  std::optional<std::string> object_key;

  explicit DoomedEntry(FileInfo&& row)
      : id(std::move(row.id)),
        pid(std::move(row.pid)),
        file_type(row.file_type),
        size(row.size),
        store_id(std::move(row.store_id)),
        object_key(std::move(row.object_key)) {}
};

// The entries at and below roots, by root.
struct Subtrees {
  std::unordered_map<std::string, std::vector<DoomedEntry>> by_root;
  // The roots with a row of their own id that is not in the trash (status other than 2).
  std::unordered_set<std::string> out_of_trash;
};

// Adds the entries at and below each of `root_ids` through folders to `trees`, by root, from one
// statement however deep the trees. The recursion carries row ids only (a root's, an entry's, and
// whether the entry is a folder), so keeping each of its rows once is cheap however large the
// subtree, and parent links that form a loop end it; the columns are read once per entry at the end.
Result<void> add_subtrees(AppContext& ctx, IdSpan root_ids, Subtrees& trees) {
  auto rows = ctx.db.query(
      "with recursive sub(root, rid, folder) as"
      " (select rowid, rowid, file_type = 0 from file_info where id in " +
          value_markers(root_ids.size()) +
          " union select sub.root, f.rowid, f.file_type = 0 from sub join file_info p on p.rowid = sub.rid"
          " join file_info f on f.pid = p.id where sub.folder)"
          " select r.id as root, f.id, f.pid, f.file_type, f.size, f.store_id, f.object_key, f.status"
          " from sub join file_info f on f.rowid = sub.rid join file_info r on r.rowid = sub.root",
      bound(root_ids));
  if (!rows) return db_error(rows.error());
  for (db::Row& row : *rows) {
    const std::string* root = text_of(row, "root");
    if (root == nullptr) continue;
    const std::string root_id = *root;
    auto decoded = decode_row<FileInfo>(std::move(row));
    if (!decoded) return decoded.error();
    if (!decoded->id) continue;
    if (*decoded->id == root_id && decoded->status != STATUS_DELETED) trees.out_of_trash.insert(root_id);
    trees.by_root[root_id].emplace_back(std::move(*decoded));
  }
  return {};
}

// Keeps the first entry of each id in each of `trees` (a catalog may hold two rows of one id). A tree
// of one entry, such as a file's, needs no look.
void keep_each_id_once(Subtrees& trees) {
  for (auto& [root, entries] : trees.by_root) {
    if (entries.size() < 2) continue;
    std::unordered_set<std::string_view> seen;
    seen.reserve(entries.size());
    std::vector<DoomedEntry> kept;
    kept.reserve(entries.size());  // never reallocated: `seen` views the ids it holds
    for (DoomedEntry& e : entries) {
      if (seen.contains(*e.id)) continue;
      kept.push_back(std::move(e));
      seen.insert(*kept.back().id);
    }
    entries = std::move(kept);
  }
}

// The subtrees of `root_ids` (add_subtrees), STATEMENT_IDS roots per statement.
Result<Subtrees> subtrees_of(AppContext& ctx, const std::vector<std::string>& root_ids) {
  Subtrees trees;
  auto read = in_chunks(root_ids, [&](IdSpan ids) { return add_subtrees(ctx, ids, trees); });
  if (!read) return read.error();
  keep_each_id_once(trees);
  return trees;
}

// The entries of `entries` reachable from `root_id`, each after all of its children: an iterative walk
// on a stack of its own, so no depth exhausts the thread's stack, taking each entry once.
std::vector<const DoomedEntry*> children_first(const std::vector<DoomedEntry>& entries,
                                               const std::string& root_id) {
  std::unordered_map<std::string_view, std::vector<const DoomedEntry*>> children;
  const DoomedEntry* root = nullptr;
  for (const DoomedEntry& e : entries) {
    if (*e.id == root_id) root = &e;
    if (e.pid) children[*e.pid].push_back(&e);
  }
  std::vector<const DoomedEntry*> order;
  if (root == nullptr) return order;
  order.reserve(entries.size());
  std::unordered_set<const DoomedEntry*> taken{root};
  std::vector<std::pair<const DoomedEntry*, bool>> stack{{root, false}};
  while (!stack.empty()) {
    auto& [entry, expanded] = stack.back();
    if (expanded || entry->file_type.value_or(-1) != 0) {
      order.push_back(entry);
      stack.pop_back();
      continue;
    }
    expanded = true;
    const auto below = children.find(*entry->id);
    if (below == children.end()) continue;
    for (const DoomedEntry* child : below->second) {
      if (taken.insert(child).second) stack.emplace_back(child, false);
    }
  }
  return order;
}

// The meta rows of `file_ids`, by file: the columns a deletion reads. A file with two meta rows has
// none here and is named in `doubled`.
struct BatchMetas {
  std::unordered_map<std::string, FileMeta> by_file;
  std::unordered_set<std::string> doubled;
};

Result<BatchMetas> metas_of(AppContext& ctx, const std::vector<std::string>& file_ids) {
  BatchMetas metas;
  auto read = in_chunks(file_ids, [&](IdSpan ids) -> Result<void> {
    auto rows = select_rows<FileMeta>(
        ctx.db, "select id, file_id, chunk_len, thumb_file_key from file_meta where file_id in " + value_markers(ids.size()),
        bound(ids));
    if (!rows) return rows.error();
    for (FileMeta& meta : *rows) {
      if (!meta.file_id) continue;
      if (!metas.by_file.emplace(*meta.file_id, meta).second) metas.doubled.insert(*meta.file_id);
    }
    return {};
  });
  if (!read) return read.error();
  for (const std::string& file : metas.doubled) metas.by_file.erase(file);
  return metas;
}

// Every row that names one of the keys, by key: as its object key, as its id (file rows) or as its
// thumbnail key (meta rows, by their file id; none for a meta row without one). Rows pulled from a peer
// may name any key in either column, so all three are asked whichever column an entry names it in.
using KeyOwners = std::unordered_map<std::string, std::vector<std::optional<std::string>>>;

Result<KeyOwners> owners_of(AppContext& ctx, const std::vector<std::string>& keys) {
  KeyOwners owners;
  auto read = in_chunks(keys, [&](IdSpan chunk) -> Result<void> {
    const std::string markers = value_markers(chunk.size());
    auto rows = ctx.db.query("select object_key as k, id as owner from file_info where object_key in " + markers +
                                 " union all select id as k, id as owner from file_info where id in " + markers +
                                 " union all select thumb_file_key as k, file_id as owner from file_meta"
                                 " where thumb_file_key in " + markers,
                             bound(chunk, 3));
    if (!rows) return db_error(rows.error());
    for (const db::Row& row : *rows) {
      const std::string* key = text_of(row, "k");
      if (key == nullptr) continue;
      const std::string* owner = text_of(row, "owner");
      owners[*key].push_back(owner == nullptr ? std::nullopt : std::optional<std::string>(*owner));
    }
    return {};
  });
  if (!read) return read.error();
  return owners;
}

// The ids of the entries of a batch whose rows go with it, viewing the batch's own rows.
using DoneIds = std::unordered_set<std::string_view>;

// Whether a row other than those of `done` (the entry at hand and the entries of its batch before it,
// whose rows go with it) names `key`.
bool named_elsewhere(const KeyOwners& owners, const std::string& key, const DoneIds& done) {
  const auto found = owners.find(key);
  if (found == owners.end()) return false;
  return std::any_of(found->second.begin(), found->second.end(),
                     [&](const std::optional<std::string>& owner) { return !owner || !done.contains(*owner); });
}

// What deleting one entry removes: the objects of its keys, and the local places of its id and keys.
struct OwnedContent {
  std::optional<std::string> object_key;  // set when no other row names it
  std::optional<std::string> thumb_key;   // likewise
  std::uint64_t chunks = 0;
  std::set<std::string> local_names;  // the id and keys that no other row names

  // The object names in the store.
  std::vector<std::string> objects() const {
    std::vector<std::string> names;
    if (object_key) {
      for (std::uint64_t i = 0; i < chunks; ++i) names.push_back(chunk_object_key(*object_key, i));
      names.push_back(*object_key);
    }
    if (thumb_key) names.push_back(chunk_object_key(*thumb_key, 0));
    return names;
  }
};

// What entry `entry` owns of its id and, with its meta row `meta` (none: it names no object), of its
// keys.
Result<OwnedContent> owned_content(const DoomedEntry& entry, const FileMeta* meta, const KeyOwners& owners,
                                   const DoneIds& done) {
  OwnedContent owned;
  if (validate_rule::is_path_id(*entry.id) && !named_elsewhere(owners, *entry.id, done)) {
    owned.local_names.insert(*entry.id);
  }
  if (meta == nullptr) return owned;
  if (entry.object_key && validate_rule::is_path_id(*entry.object_key)) {
    if (!entry.size || *entry.size < 0 || !meta->chunk_len || *meta->chunk_len == 0) {
      return AppError(AppErrorKind::InvalidParameter);
    }
    if (!named_elsewhere(owners, *entry.object_key, done)) {
      owned.object_key = *entry.object_key;
      owned.local_names.insert(*entry.object_key);
      const auto size = static_cast<std::uint64_t>(*entry.size);
      owned.chunks = std::max<std::uint64_t>(1, size / *meta->chunk_len + (size % *meta->chunk_len != 0));
    }
  }
  if (meta->thumb_file_key && validate_rule::is_path_id(*meta->thumb_file_key) &&
      !named_elsewhere(owners, *meta->thumb_file_key, done)) {
    owned.thumb_key = *meta->thumb_file_key;
    owned.local_names.insert(*meta->thumb_file_key);
  }
  return owned;
}

// What becomes of an entry of a working folder, judged by its name.
enum class Doomed { Kept, Folder, PlainFile };

// Removes, in one reading of `folder`, each entry that `judge` dooms: as a folder when it is one (with
// everything in it), as a plain file when it is one; anything else, an absent folder and failures are
// left alone. A batch names thousands of ids, and one reading costs less than several lookups per id
// that mostly find nothing.
template <class Judge>
void remove_in_folder(const Result<fs::path>& folder, Judge judge) {
  if (!folder) return;
  std::error_code ec;
  std::vector<std::pair<fs::path, Doomed>> doomed;
  for (auto it = fs::directory_iterator(*folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const Doomed kind = judge(it->path().filename().string());
    if (kind == Doomed::Kept) continue;
    std::error_code status;
    const fs::file_status found = it->symlink_status(status);
    if (kind == Doomed::Folder ? fs::is_directory(found) : fs::is_regular_file(found)) {
      doomed.emplace_back(it->path(), kind);
    }
  }
  for (const auto& [path, kind] : doomed) {
    if (kind == Doomed::Folder) {
      fs::remove_all(path, ec);
    } else {
      fs::remove(path, ec);
    }
  }
}

// `file` without `suffix` when it ends in it.
std::optional<std::string> without_suffix(const std::string& file, std::string_view suffix) {
  if (file.size() <= suffix.size() || !file.ends_with(suffix)) return std::nullopt;
  return file.substr(0, file.size() - suffix.size());
}

// Removes what the program keeps on this machine under each of `names` (ids and keys that are plain
// ids): in the cache folder's "download" the folder of encrypted chunks, stream-cache chunks and
// thumbnail fetches with their temporaries; in its "upload" the folder of sealed chunks and the picture
// job's "<name>-thumb" (with its ".part"); in the local data folder the preloaded copy or thumbnail with
// the temporaries of its writes. Each folder is read once.
void remove_local_leftovers(const AppContext& ctx, const std::set<std::string>& names) {
  if (names.empty()) return;
  remove_in_folder(get_download_dir(ctx), [&](const std::string& file) {
    return names.contains(file) ? Doomed::Folder : Doomed::Kept;
  });
  remove_in_folder(get_upload_dir(ctx), [&](const std::string& file) {
    if (names.contains(file)) return Doomed::Folder;
    for (std::string_view suffix : {"-thumb", "-thumb.part"}) {
      if (auto name = without_suffix(file, suffix); name && names.contains(*name)) return Doomed::PlainFile;
    }
    return Doomed::Kept;
  });
  remove_in_folder(local_data_folder(ctx), [&](const std::string& file) {
    return names.contains(file) || is_temporary_of(file, names) ? Doomed::PlainFile : Doomed::Kept;
  });
}

void log_row_failure(std::string_view failure_text, const AppError& error) {
  const ErrorSource* cause = error.source();
  log::write(log::Level::Error, TARGET, std::string(failure_text) + (cause ? cause->text : std::string()));
}

// Deletes the rows of `ids`, whose objects and local leftovers are gone, and the trash rows `trash_ids`:
// each row kind by a statement per STATEMENT_IDS ids ("delete from T where K = ?" for a single entry,
// "... in (?,...)" for several), all in one transaction, so that a deep tree or a full trash costs a
// few statements and one commit per batch instead of six commits per entry. A statement that fails is
// logged and the others are still run; rows a failed commit kept stay for a repeated call.
void delete_rows_of(AppContext& ctx, const std::vector<std::string>& ids, const std::vector<std::string>& trash_ids) {
  if (ids.empty() && trash_ids.empty()) return;
  auto tx = ctx.db.begin();
  db::Executor& ex = tx ? static_cast<db::Executor&>(*tx) : ctx.db;
  const auto delete_all = [&](std::string_view table, std::string_view column, const std::vector<std::string>& keys,
                              std::string_view failure_text) {
    const std::string head = "delete from " + std::string(table) + " where " + std::string(column);
    for (std::size_t at = 0; at < keys.size(); at += STATEMENT_IDS) {
      const IdSpan chunk = IdSpan(keys).subspan(at, std::min(STATEMENT_IDS, keys.size() - at));
      std::string sql = head + (chunk.size() == 1 ? " = ?" : " in " + value_markers(chunk.size()));
      if (auto deleted = exec_rows(ex, db::Statement{std::move(sql), bound(chunk)}); !deleted) {
        log_row_failure(failure_text, deleted.error());
      }
    }
  };
  delete_all("file_star", "file_id", ids, "delete file star record err ");
  delete_all("playlist", "file_id", ids, "delete playlist record err ");
  delete_all("file_download_task", "file_id", ids, "delete file download task record err ");
  delete_all("file_upload_task", "file_id", ids, "delete file upload task record err ");
  delete_all("file_meta", "file_id", ids, "delete file meta record err ");
  delete_all("file_info", "id", ids, "delete file info record err ");
  delete_all("file_to_delete", "id", trash_ids, "delete file to delete record err ");
  if (tx) {
    if (auto committed = tx->commit(); !committed) {
      log_row_failure("delete file info record err ", db_error(committed.error()));
    }
  }
}

// One entry asked to be deleted with everything below it, and what became of it.
struct Root {
  std::string id;
  std::optional<std::string> trash_id;
  bool trashed_only = false;            // taken only while it is in the trash; else only its trash row goes
  std::optional<std::string> deletion;  // its deletion in the journal, once open
  bool touched = false;                 // something of it may be gone: a failed deletion then stays open
  std::size_t left = 0;                 // its entries whose rows have not gone yet
  std::optional<AppError> failure;
};

// One entry of a batch, and the root it is deleted for.
struct BatchEntry {
  std::size_t root;
  const DoomedEntry* entry;
};

// A run of deletions for good: roots taken a batch of roots at a time, their entries in the shared
// batches. Each root's outcome is kept in its Root.
class DeletionRun {
 public:
  DeletionRun(AppContext& ctx, std::vector<Root> roots)
      : ctx_(ctx), journal_(deletion_journal(ctx)), roots_(std::move(roots)) {}

  // Runs every root; a root that another one holds below it goes in a later pass, once that one is done.
  std::vector<Result<void>> run() {
    std::vector<std::size_t> pending(roots_.size());
    for (std::size_t i = 0; i < pending.size(); ++i) pending[i] = i;
    while (!pending.empty()) {
      std::vector<std::size_t> covered;
      for (std::size_t at = 0; at < pending.size(); at += DELETION_BATCH) {
        const std::span<const std::size_t> group(pending.data() + at, std::min(DELETION_BATCH, pending.size() - at));
        run_group(group, covered);
      }
      seen_.clear();
      pending = std::move(covered);
    }
    std::vector<Result<void>> out;
    out.reserve(roots_.size());
    for (Root& root : roots_) {
      if (root.failure) {
        out.emplace_back(std::move(*root.failure));
      } else {
        out.emplace_back();
      }
    }
    return out;
  }

 private:
  void fail(std::size_t root, const AppError& error) {
    if (!roots_[root].failure) roots_[root].failure = error;
  }

  // The roots of `group`: those without a row, or out of the trash while they are taken only from
  // there, are done at once (their trash rows go); the others are read with their subtrees and deleted
  // in batches. Roots found below an earlier root of the run go to `covered`.
  void run_group(std::span<const std::size_t> group, std::vector<std::size_t>& covered) {
    std::vector<std::string> ids;
    for (std::size_t r : group) ids.push_back(roots_[r].id);
    auto trees = subtrees_of(ctx_, ids);
    if (!trees) {
      for (std::size_t r : group) fail(r, trees.error());
      close_failed(group);
      return;
    }
    std::vector<std::size_t> present;
    std::vector<std::string> absent_trash;
    std::vector<std::string> absent_resumed;
    for (std::size_t r : group) {
      Root& root = roots_[r];
      const auto tree = trees->by_root.find(root.id);
      if (tree == trees->by_root.end()) {
        if (root.trash_id) absent_trash.push_back(*root.trash_id);
        if (root.deletion) absent_resumed.push_back(root.id);
      } else if (root.trashed_only && trees->out_of_trash.contains(root.id)) {
        // Its file left the trash: the stale entry never takes it.
        if (root.trash_id) absent_trash.push_back(*root.trash_id);
      } else if (seen_.contains(root.id)) {
        covered.push_back(r);
      } else {
        present.push_back(r);
        // Entries an earlier root takes are its; what is left here is this root's.
        std::erase_if(tree->second, [&](const DoomedEntry& e) { return *e.id != root.id && seen_.contains(*e.id); });
        for (const DoomedEntry& e : tree->second) seen_.insert(*e.id);
      }
    }
    delete_rows_of(ctx_, {}, absent_trash);
    journal_.finish(absent_resumed);
    if (present.empty()) return;
    if (!open_deletions(present)) {
      close_failed(group);
      return;
    }
    std::vector<BatchEntry> sequence;
    for (std::size_t r : present) {
      const std::vector<const DoomedEntry*> order = children_first(trees->by_root.at(roots_[r].id), roots_[r].id);
      roots_[r].left = order.size();
      for (const DoomedEntry* e : order) sequence.push_back({r, e});
    }
    std::vector<BatchEntry> batch;
    for (std::size_t at = 0; at < sequence.size();) {
      batch.clear();
      for (; at < sequence.size() && batch.size() < DELETION_BATCH; ++at) {
        if (!roots_[sequence[at].root].failure) batch.push_back(sequence[at]);
      }
      if (!batch.empty()) delete_batch(batch);
    }
    close_failed(present);
  }

  // Opens a deletion in the journal for each root of `present` that has none yet; false, with every root
  // of `present` failed, when the journal cannot be written.
  bool open_deletions(const std::vector<std::size_t>& present) {
    std::vector<DeletionStart> starts;
    std::vector<std::size_t> opening;
    for (std::size_t r : present) {
      if (roots_[r].deletion) continue;
      // A trash id that is no plain id cannot be written into the journal: the trash row still goes at the end.
      const auto& trash = roots_[r].trash_id;
      starts.push_back({roots_[r].id, trash && validate_rule::is_path_id(*trash) ? trash : std::nullopt});
      opening.push_back(r);
    }
    auto begun = journal_.begin(starts);
    if (!begun) {
      for (std::size_t r : present) fail(r, begun.error());
      return false;
    }
    for (std::size_t i = 0; i < opening.size(); ++i) roots_[opening[i]].deletion = std::move((*begun)[i]);
    return true;
  }

  // Closes the deletions of the failed roots of `group` that nothing can have been taken from, so that
  // their entries may be restored; the others stay open for a later unlock.
  void close_failed(std::span<const std::size_t> group) {
    std::vector<std::string> closed;
    for (std::size_t r : group) {
      Root& root = roots_[r];
      if (root.failure && !root.touched && root.deletion) closed.push_back(*root.deletion);
    }
    journal_.end(closed);
  }

  // Deletes one batch: journal, transfers stopped, owned content, objects, local leftovers, rows. An entry
  // that fails stops its root: its later entries in the batch stay too.
  void delete_batch(const std::vector<BatchEntry>& batch) {
    const auto fail_all = [&](const AppError& error) {
      for (const BatchEntry& b : batch) fail(b.root, error);
    };
    // Every entry is named, folders too: which ones are files is read only once their transfers have
    // stopped, with their meta rows.
    std::map<std::size_t, std::vector<std::string>> entries_by_root;
    std::vector<std::string> entry_ids;
    entry_ids.reserve(batch.size());
    for (const BatchEntry& b : batch) {
      entries_by_root[b.root].push_back(*b.entry->id);
      entry_ids.push_back(*b.entry->id);
    }
    std::vector<DeletionEntries> lines;
    for (auto& [r, ids] : entries_by_root) lines.push_back({*roots_[r].deletion, std::move(ids)});
    if (auto journaled = journal_.entries(lines); !journaled) return fail_all(journaled.error());
    const FileStop stopped = running_transfers().stop(entry_ids, TRANSFER_STOP_WAIT);
    if (!stopped.stopped()) {
      log::write(log::Level::Error, TARGET, "a transfer of a file being deleted did not stop");
      return fail_all(AppError(AppErrorKind::DeleteObjectError));
    }
    auto metas = metas_of(ctx_, entry_ids);
    if (!metas) return fail_all(metas.error());
    // Every id and key of the batch, once each.
    std::vector<std::string> named;
    named.reserve(batch.size() * 3);
    for (const BatchEntry& b : batch) {
      const DoomedEntry& row = *b.entry;
      named.push_back(*row.id);
      if (row.object_key) named.push_back(*row.object_key);
      const auto meta = metas->by_file.find(*row.id);
      if (meta != metas->by_file.end() && meta->second.thumb_file_key) named.push_back(*meta->second.thumb_file_key);
    }
    std::sort(named.begin(), named.end());
    named.erase(std::unique(named.begin(), named.end()), named.end());
    auto owners = owners_of(ctx_, named);
    if (!owners) return fail_all(owners.error());

    // What each entry owns, in batch order; an entry that cannot be deleted is not counted among those
    // whose rows go with the batch.
    std::vector<std::optional<AppError>> errors(batch.size());
    std::vector<OwnedContent> owned(batch.size());
    DoneIds done;
    done.reserve(batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const DoomedEntry& entry = *batch[i].entry;
      const std::string& id = *entry.id;
      done.insert(id);
      const auto meta = metas->by_file.find(id);
      auto content = metas->doubled.contains(id)
                         ? Result<OwnedContent>(AppError(AppErrorKind::Db))
                         : owned_content(entry, meta == metas->by_file.end() ? nullptr : &meta->second, *owners, done);
      if (!content) {
        errors[i] = content.error();
        done.erase(id);
        continue;
      }
      owned[i] = std::move(*content);
    }
    const bool sent = delete_owned_objects(batch, owned, errors);

    // Each root's entries go up to its first failing one.
    std::vector<std::string> gone;
    std::set<std::string> local_names;
    std::set<std::string> bare_folders;
    std::map<std::size_t, std::size_t> gone_of_root;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const std::size_t r = batch[i].root;
      if (sent) roots_[r].touched = true;
      if (roots_[r].failure) continue;
      if (errors[i]) {
        fail(r, *errors[i]);
        continue;
      }
      const std::string& id = *batch[i].entry->id;
      gone.push_back(id);
      ++gone_of_root[r];
      auto& names = metas->by_file.contains(id) ? local_names : bare_folders;
      names.insert(owned[i].local_names.begin(), owned[i].local_names.end());
    }
    remove_local_leftovers(ctx_, local_names);
    // An entry without a meta row (a folder) can hold something only in the download working folder of
    // its id.
    if (!bare_folders.empty()) {
      remove_in_folder(get_download_dir(ctx_), [&](const std::string& file) {
        return bare_folders.contains(file) ? Doomed::Folder : Doomed::Kept;
      });
    }
    std::vector<std::string> trash_ids;
    std::vector<std::string> finished;
    for (auto [r, count] : gone_of_root) {
      Root& root = roots_[r];
      root.touched = true;
      root.left -= count;
      if (root.left != 0) continue;
      if (root.trash_id) trash_ids.push_back(*root.trash_id);
      finished.push_back(root.id);
    }
    delete_rows_of(ctx_, gone, trash_ids);
    journal_.finish(finished);
  }

  // Deletes the objects the entries of `batch` own, store by store; an entry whose objects did not all go
  // gets its store's error in `errors`. A refusal stops only the entries whose requests failed: the
  // requests it kept from being sent go in a further round. Whether any request was sent.
  bool delete_owned_objects(const std::vector<BatchEntry>& batch, const std::vector<OwnedContent>& owned,
                            std::vector<std::optional<AppError>>& errors) {
    // The entries of each store that own objects, with the objects still to go.
    std::map<std::string, std::vector<std::pair<std::size_t, std::vector<std::string>>>> by_store;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const DoomedEntry& row = *batch[i].entry;
      std::vector<std::string> objects = owned[i].objects();
      if (errors[i] || !row.store_id || objects.empty()) continue;
      by_store[*row.store_id].emplace_back(i, std::move(objects));
    }
    bool sent = false;
    const ObjectKeys keys = object_keys_of(ctx_);
    for (auto& [store_id, waiting] : by_store) {
      const auto fail_waiting = [&](const AppError& error) {
        for (const auto& [i, objects] : waiting) errors[i] = error;
      };
      auto row = settings::StoreInfoTable::select_store_info_by_id(ctx_.db, store_id);
      if (!row) {
        fail_waiting(row.error());
        continue;
      }
      // A store row that is gone leaves nothing to delete there.
      if (!*row) continue;
      auto store = open_catalog_store(ctx_, store_id);
      if (!store) {
        fail_waiting(store.error());
        continue;
      }
      while (!waiting.empty()) {
        std::vector<std::string> names;
        for (const auto& [i, objects] : waiting) names.insert(names.end(), objects.begin(), objects.end());
        const ObjectDeletions done = delete_each_object(*store, keys, std::move(names));
        sent = sent || done.sent_any();
        if (!done.error) break;
        // Each entry is done, refused, or left to the next round with the objects not yet deleted.
        bool refused = false;
        std::vector<std::pair<std::size_t, std::vector<std::string>>> next;
        std::size_t k = 0;
        for (auto& [i, objects] : waiting) {
          std::vector<std::string> left;
          bool failed = false;
          for (std::string& name : objects) {
            const ObjectDeletion outcome = done.keys[k++];
            failed = failed || outcome == ObjectDeletion::Failed;
            if (outcome != ObjectDeletion::Deleted) left.push_back(std::move(name));
          }
          if (failed) {
            errors[i] = *done.error;
            refused = true;
          } else if (!left.empty()) {
            next.emplace_back(i, std::move(left));
          }
        }
        waiting = std::move(next);
        if (!refused) {
          // No request failed: the call itself could not be made, and no further round would do better.
          fail_waiting(*done.error);
          break;
        }
      }
    }
    return sent;
  }

  AppContext& ctx_;
  DeletionJournal& journal_;
  std::vector<Root> roots_;
  // The entries the roots of the current pass have taken, so that each entry belongs to one root.
  std::unordered_set<std::string> seen_;
};

std::vector<Result<void>> run_deletions(AppContext& ctx, std::vector<Root> roots) {
  return DeletionRun(ctx, std::move(roots)).run();
}

// Whether the catalog backs open deletion `open`: its entry is in the trash (a trash row names it, or its
// file is in status 2), its deletion had already taken rows (an entry it named is gone), or there is
// nothing left of it to delete. A line of the journal alone never makes a live file go.
Result<bool> still_in_trash(AppContext& ctx, const OpenDeletion& open) {
  auto rows = ctx.db.query(
      "select status, exists(select 1 from file_to_delete d where d.file_id = f.id) as in_trash"
      " from file_info f where f.id = ?",
      {db::DbValue(open.root_id)});
  if (!rows) return db_error(rows.error());
  if (rows->empty()) return true;
  const db::Row& row = rows->front();
  const auto number = [&](std::string_view column) -> std::int64_t {
    const db::DbValue* value = row.find(column);
    const std::int64_t* n = value == nullptr ? nullptr : value->get_if<std::int64_t>();
    return n == nullptr ? -1 : *n;
  };
  if (number("status") == STATUS_DELETED || number("in_trash") == 1) return true;
  std::vector<std::string> named;
  for (const std::string& id : open.entries) {
    if (id != open.root_id) named.push_back(id);
  }
  std::size_t present = 0;
  auto counted = in_chunks(named, [&](IdSpan ids) -> Result<void> {
    auto found = ctx.db.query("select count(1) as count from file_info where id in " + value_markers(ids.size()),
                              bound(ids));
    if (!found) return db_error(found.error());
    const db::DbValue* count = found->empty() ? nullptr : found->front().find("count");
    const std::int64_t* n = count == nullptr ? nullptr : count->get_if<std::int64_t>();
    present += n == nullptr ? 0 : static_cast<std::size_t>(*n);
    return {};
  });
  if (!counted) return counted.error();
  return present < named.size();
}

// The trash row of open deletion `open` when that row names its entry; a trash id on the line that names
// another file's row is not taken.
Result<std::optional<std::string>> trash_row_of(AppContext& ctx, const OpenDeletion& open) {
  if (!open.trash_id) return std::optional<std::string>();
  auto row = FileToDeleteTable::select_by_id(ctx.db, *open.trash_id);
  if (!row) return row.error();
  if (*row && (*row)->file_id != open.root_id) return std::optional<std::string>();
  return open.trash_id;
}

}  // namespace

Result<void> delete_file_complete(AppContext& ctx, std::string id) {
  if (!validate_rule::is_path_id(id)) return AppError(AppErrorKind::InvalidParameter);
  return std::move(run_deletions(ctx, {Root{.id = std::move(id)}}).front());
}

Result<void> delete_file_to_delete(AppContext& ctx, const serial::FileToDelete& entry) {
  return std::move(delete_files_to_delete(ctx, {entry}).front());
}

std::vector<Result<void>> delete_files_to_delete(AppContext& ctx, const std::vector<serial::FileToDelete>& entries,
                                                 TrashedOnly trashed_only) {
  std::vector<Result<void>> out(entries.size());
  std::vector<Root> roots;
  std::vector<std::size_t> asked;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const serial::FileToDelete& entry = entries[i];
    if (!entry.id || !entry.file_id || !validate_rule::is_path_id(*entry.file_id)) {
      out[i] = AppError(AppErrorKind::InvalidParameter);
      continue;
    }
    roots.push_back({.id = *entry.file_id, .trash_id = entry.id, .trashed_only = trashed_only == TrashedOnly::Yes});
    asked.push_back(i);
  }
  auto done = run_deletions(ctx, std::move(roots));
  for (std::size_t k = 0; k < asked.size(); ++k) out[asked[k]] = std::move(done[k]);
  return out;
}

void resume_interrupted_deletions(AppContext& ctx) {
  DeletionJournal& journal = deletion_journal(ctx);
  std::vector<Root> roots;
  std::vector<std::string> dropped;
  for (const OpenDeletion& open : journal.take_left_open()) {
    auto trusted = still_in_trash(ctx, open);
    auto trash = trusted ? trash_row_of(ctx, open) : Result<std::optional<std::string>>(trusted.error());
    if (!trash) {
      log::write(log::Level::Error, TARGET, "resume deletion of " + open.root_id + " err " + std::string(trash.error().key()));
      continue;
    }
    if (!*trusted) {
      log::warn(TARGET, "deletion {} names {}, which is not in the trash: dropped", open.id, open.root_id);
      dropped.push_back(open.id);
      continue;
    }
    log::write(log::Level::Info, TARGET, "resume deletion of " + open.root_id);
    roots.push_back({.id = open.root_id, .trash_id = std::move(*trash), .deletion = open.id, .touched = true});
  }
  journal.end(dropped);
  std::vector<std::string> root_ids;
  for (const Root& root : roots) root_ids.push_back(root.id);
  const std::vector<Result<void>> done = run_deletions(ctx, std::move(roots));
  for (std::size_t i = 0; i < done.size(); ++i) {
    if (!done[i]) {
      log::write(log::Level::Error, TARGET, "resume deletion of " + root_ids[i] + " err " + std::string(done[i].error().key()));
    }
  }
}

bool is_being_deleted(AppContext& ctx, const std::string& file_id) { return deletion_journal(ctx).pending(file_id); }

}  // namespace orvel_depot_lib::gfile
