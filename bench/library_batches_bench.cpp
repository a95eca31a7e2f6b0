// Commands over many entries of a large library, timed on a real unlocked catalog of N files filled
// with the program's own row code, with its name snapshot kept as a session keeps it, beside two
// plain-SQLite floors that read the trash by the trash listing's own two statements and delete the
// same rows in batches of 500 in one transaction:
//   - "floor": the same table shape and the same N rows with every column the program's rows fill,
//     names and paths in clear;
//   - "floor, rows as stored": the program's own rows copied as they are stored (sealed names and
//     paths), so that its indexes hold what the catalog's hold.
// The commands:
//   favourite N/10 ids (at most 10,000) in one star_files call;
//   move M = min(N, 100,000) selected files to the trash in one delete_files call;
//   the resident memory after one trash listing of those M entries and after twelve, each listing
//   answered whole and serialised as the bridge sends it, from a thread of its own as the bridge's
//   tasks are;
//   delete for good the M trash entries with "delete all" (catalog work only: the files' store has no
//   row, so no request is sent), then check that the trash is empty;
//   delete for good a folder of N/10 descendants (100 folders of files) put into the same catalog;
//   then check that the name snapshot followed every change without being read again.
// Medians of the rounds, on standard error (the program's log goes to standard output until it is set
// up: send it to /dev/null). Usage: library_batches_bench [N] [rounds] [snapshot]   (defaults 100000,
// 5 and 1; snapshot 0 runs without a name snapshot); run the Release build for figures. The catalogs
// are made in TMPDIR.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/gfile/commands/browse_commands.h"
#include "app/gfile/commands/trash_commands.h"
#include "app/gfile/service/name_snapshot.h"
#include "app/gfile/service/permanent_delete.h"
#include "app/gfile/tables/file_info_table.h"
#include "app/gfile/tables/file_meta_table.h"
#include "bench/bench_catalog.h"

namespace orvel_depot_lib::gfile {
namespace {

constexpr std::size_t BATCH = 500;

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

template <class Call>
double timed_ms(Call call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return ms_since(start);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double resident_mb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1'048'576.0;
}

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// `count` files (status 1, with a meta row, on store `store_id`) in folder `pid`; their ids.
std::vector<std::string> add_files(AppContext& ctx, const std::string& pid, std::size_t count,
                                   const std::string& store_id, std::size_t serial = 0) {
  std::vector<FileInfo> files;
  std::vector<FileMeta> metas;
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name = "photo_" + std::to_string(serial + i) + ".jpg";
    auto row = new_file_info(pid, 106, true, 0, 0, 0, 1000, store_id, Bytes(name.begin(), name.end()), "jpg");
    check(row.has_value(), "row");
    row->status = 1;
    auto meta = new_file_meta(*row->id, "00112233445566778899aabbccddeeff001122", as_bytes(std::string_view("/p")));
    check(meta.has_value(), "meta");
    ids.push_back(*row->id);
    files.push_back(std::move(*row));
    metas.push_back(std::move(*meta));
  }
  auto tx = ctx.db.begin();
  check(tx && FileInfoTable::insert_list(*tx, files, BATCH) && FileMetaTable::insert_list(*tx, metas, BATCH) &&
            tx->commit(),
        "fill");
  return ids;
}

std::string add_folder(AppContext& ctx, const std::string& pid, const std::string& name) {
  auto row = new_file_info(pid, 0, true, 0, 0, 0, 0, "S", Bytes(name.begin(), name.end()), "");
  check(row.has_value(), "folder");
  row->status = 1;
  check(FileInfoTable::insert(ctx.db, *row).has_value(), "folder insert");
  return *row->id;
}

// A folder of `n` descendants: 100 folders (fewer for a small n) of files; the top's id.
std::string add_tree(AppContext& ctx, std::size_t n) {
  const std::size_t folders = std::clamp<std::size_t>(n / 1000, 1, 100);
  const std::string top = add_folder(ctx, "0", "top");
  for (std::size_t f = 0; f < folders; ++f) {
    const std::string dir = add_folder(ctx, top, "dir" + std::to_string(f));
    add_files(ctx, dir, (n - folders) / folders, "S", f * n);
  }
  return top;
}

// ---- The plain-SQLite floor ----

class PlainDb {
 public:
  // A database with the catalog's tables and indexes, as `ctx` has them.
  explicit PlainDb(AppContext& ctx, const std::string& path) {
    std::remove(path.c_str());
    open(path);
    auto schema = ctx.db.query("SELECT sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE 'sqlite_%'");
    check(schema.has_value(), "schema");
    for (const db::Row& row : *schema) exec(*row.find("sql")->get_if<std::string>());
  }
  // The plain database that `path` holds already.
  explicit PlainDb(const std::string& path) { open(path); }
  ~PlainDb() { sqlite3_close(db_); }

  void exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string text = error ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error(sql + ": " + text);
    }
  }
  // Runs `sql` once per batch of `ids` bound as "(?,…)" at its end.
  void each_batch(const std::string& sql, const std::vector<std::string>& ids) {
    for (std::size_t at = 0; at < ids.size(); at += BATCH) {
      const std::size_t n = std::min(BATCH, ids.size() - at);
      std::string text = sql + " (";
      for (std::size_t i = 0; i < n; ++i) text += i ? ",?" : "?";
      text += ")";
      sqlite3_stmt* st = nullptr;
      check(sqlite3_prepare_v2(db_, text.c_str(), -1, &st, nullptr) == SQLITE_OK, "prepare");
      for (std::size_t i = 0; i < n; ++i) {
        sqlite3_bind_text(st, static_cast<int>(i + 1), ids[at + i].c_str(), -1, SQLITE_TRANSIENT);
      }
      check(sqlite3_step(st) == SQLITE_DONE, "step");
      sqlite3_finalize(st);
    }
  }
  // Columns `wanted` of every row of `sql` with `arg` bound (when not empty), each row's every column read.
  std::vector<std::vector<std::string>> columns(const std::string& sql, const std::string& arg,
                                                const std::vector<int>& wanted) {
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) == SQLITE_OK, "prepare");
    if (!arg.empty()) sqlite3_bind_text(st, 1, arg.c_str(), -1, SQLITE_TRANSIENT);
    std::vector<std::vector<std::string>> out(wanted.size());
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
        const auto at = std::find(wanted.begin(), wanted.end(), c);
        if (at != wanted.end()) out[static_cast<std::size_t>(at - wanted.begin())].emplace_back(text ? text : "");
      }
    }
    sqlite3_finalize(st);
    return out;
  }
  // A folder row in folder `pid`, as the program's rows are filled.
  void add_folder(const std::string& id, const std::string& pid) {
    sqlite3_stmt* folder = prepare(FILE_ROW);
    bind_and_step(folder, {id, pid, "0", "1", "0", id, "", ""});
    sqlite3_finalize(folder);
  }
  // The rows of files (with meta rows) in folder `pid`, every column as the program fills it, names and
  // paths in clear, in one transaction; the first `trashed` of them in the trash (status 2, with a trash
  // row "t<id>").
  void add_files(const std::string& pid, const std::vector<std::string>& ids, std::size_t trashed = 0) {
    exec("BEGIN");
    sqlite3_stmt* file = prepare(FILE_ROW);
    sqlite3_stmt* meta = prepare("insert into file_meta (id, file_id, chunk_len, buffer_len, nonce, file_path, mtime, src)"
                                 " values (?, ?, 4194304, 16384, '00112233445566778899aabbccddeeff001122', '/p', "
                                 + std::to_string(NOW) + ", '')");
    sqlite3_stmt* trash = prepare("insert into file_to_delete (id, file_id, ctime) values (?, ?, ?)");
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const std::string& id = ids[i];
      const std::string name = "photo_" + std::to_string(i) + ".jpg";
      bind_and_step(file, {id, pid, "106", i < trashed ? "2" : "1", "1000", name, "jpg", id});
      bind_and_step(meta, {"m" + id, id});
      if (i < trashed) bind_and_step(trash, {"t" + id, id, std::to_string(i)});
    }
    for (sqlite3_stmt* st : {file, meta, trash}) sqlite3_finalize(st);
    exec("COMMIT");
  }
  // Every row of the catalog file at `catalog`, as it is stored there, in one transaction.
  void copy_rows_of(const std::string& catalog) {
    exec("ATTACH '" + catalog + "' AS cat");
    exec("BEGIN");
    const auto tables = columns("SELECT name FROM cat.sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'", {}, {0});
    for (const std::string& table : tables[0]) {
      exec("INSERT INTO main." + table + " SELECT * FROM cat." + table);
    }
    exec("COMMIT");
    exec("DETACH cat");
  }
  // Deletes the rows of `ids` (and the trash rows `trash_ids`) in batches, in one transaction.
  void delete_rows(const std::vector<std::string>& ids, const std::vector<std::string>& trash_ids) {
    exec("BEGIN");
    for (const char* table : {"file_star", "playlist", "file_download_task", "file_upload_task", "file_meta"}) {
      each_batch("delete from " + std::string(table) + " where file_id in", ids);
    }
    each_batch("delete from file_info where id in", ids);
    each_batch("delete from file_to_delete where id in", trash_ids);
    exec("COMMIT");
  }

 private:
  void open(const std::string& path) {
    check(sqlite3_open(path.c_str(), &db_) == SQLITE_OK, "plain open");
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=NORMAL");
  }
  sqlite3_stmt* prepare(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) == SQLITE_OK, "prepare");
    return st;
  }
  static void bind_and_step(sqlite3_stmt* st, const std::vector<std::string>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      sqlite3_bind_text(st, static_cast<int>(i + 1), values[i].c_str(), -1, SQLITE_TRANSIENT);
    }
    check(sqlite3_step(st) == SQLITE_DONE, "insert");
    sqlite3_reset(st);
  }

  // A file_info row with the columns new_file_info fills: id, pid, file_type, status, size, name,
  // media_type, object_key bound (an empty one stored as null).
  static constexpr std::int64_t NOW = 1'797'508'617'027;
  inline static const std::string FILE_ROW =
      "insert into file_info (id, pid, file_type, flags, mode, status, atime, mtime, ctime, size, store_id, name,"
      " media_type, oatime, omtime, octime, object_key, src) values (?, ?, ?, 16384, 0, ?, " + std::to_string(NOW) +
      ", " + std::to_string(NOW) + ", " + std::to_string(NOW) + ", ?, 'S', ?, ?, 0, 0, 0, nullif(?, ''), '')";

  sqlite3* db_ = nullptr;
};

std::vector<std::string> plain_ids(const std::string& prefix, std::size_t n) {
  std::vector<std::string> ids;
  // As long as the program's ids (26 characters), so that the indexes are of the same size.
  for (std::size_t i = 0; i < n; ++i) {
    std::string digits = std::to_string(i);
    ids.push_back(prefix + std::string(26 - prefix.size() - digits.size(), '0') + digits);
  }
  return ids;
}

// Deleting folder `top` with its subtree: the subtree read by one recursive statement, its rows
// deleted in batches.
double tree_deletion_ms(PlainDb& plain, const std::string& top) {
  return timed_ms([&] {
    const auto ids = plain.columns(
        "with recursive sub(id, file_type) as (select id, file_type from file_info where id = ?"
        " union select f.id, f.file_type from file_info f join sub on f.pid = sub.id where sub.file_type = 0)"
        " select id from sub",
        top, {0})[0];
    plain.delete_rows(ids, {});
  });
}

// The floor of deleting a folder of `n` descendants, put into `plain` as add_tree puts them.
double floor_tree_ms(PlainDb& plain, std::size_t n) {
  const std::size_t folders = std::clamp<std::size_t>(n / 1000, 1, 100);
  plain.add_folder("top", "0");
  for (std::size_t f = 0; f < folders; ++f) {
    const std::string dir = "d" + std::to_string(f);
    plain.add_folder(dir, "top");
    plain.add_files(dir, plain_ids(dir + "_", (n - folders) / folders));
  }
  return tree_deletion_ms(plain, "top");
}

// Deleting every trash entry for good: the trash read whole by the trash listing's count and row
// statements, the rows deleted in batches.
double trash_deletion_ms(PlainDb& plain) {
  const std::string source = "from file_to_delete d left join file_info f on d.file_id=f.id order by d.ctime desc";
  return timed_ms([&] {
    check(!plain.columns("select   count(1) as count " + source, {}, {0})[0].empty(), "count");
    // f.id, f.name, f_type, then d.id, d.file_id, d.ctime.
    const auto trash = plain.columns("select   f.id,f.name,f.file_type as f_type,d.* " + source, {}, {3, 4});
    plain.delete_rows(trash[1], trash[0]);
  });
}

// The floor of deleting the `trashed` trash entries of a library of `n` files for good.
double floor_trash_ms(PlainDb& plain, std::size_t n, std::size_t trashed) {
  plain.add_files("0", plain_ids("x", n), trashed);
  return trash_deletion_ms(plain);
}

// ---- The program ----

FileIdsArgs ids_of(std::vector<std::string> ids) { return FileIdsArgs{std::move(ids)}; }

// A plain database file in TMPDIR, removed with its journal files when the object ends.
class FloorFile {
 public:
  explicit FloorFile(const std::string& name)
      : path_((std::filesystem::temp_directory_path() / ("orvel-" + name + "-" + std::to_string(::getpid()) + ".db")).string()) {}
  ~FloorFile() {
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path_ + suffix).c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The catalog's rows as stored, in a plain database at `to`.
void copy_catalog(AppContext& ctx, const FloorFile& to) {
  PlainDb copy(ctx, to.path());
  copy.copy_rows_of((std::filesystem::path(*ctx.data_dir.get()) / "database" / "data.db").string());
}

void run(std::size_t n, int rounds, bool with_snapshot) {
  const std::size_t favourites = std::min<std::size_t>(10'000, n / 10);
  const std::size_t trashed = std::min<std::size_t>(100'000, n);
  const std::size_t descendants = n / 10;
  std::vector<double> star, trash, tree, tree_floor, tree_stored, entries, entries_floor, entries_stored;
  double rss_one = 0, rss_twelve = 0;
  for (int r = 0; r < rounds; ++r) {
    {
      bench::BenchCatalog catalog;
      AppContext& ctx = catalog.ctx();
      const auto ids = add_files(ctx, "0", n, "S");
      std::uint64_t whole_reads = 0;
      if (with_snapshot) {
        check(with_name_snapshot(ctx, [](const name_order::Snapshot&) {}, std::chrono::minutes(5)), "snapshot");
        whole_reads = ctx.name_order->whole_reads();
      }
      const std::vector<std::string> starred(ids.begin(), ids.begin() + favourites);
      star.push_back(timed_ms([&] { check(star_files_command(ctx, ids_of(starred)).code == "SUCCESS", "star"); }));
      const std::vector<std::string> selected(ids.begin(), ids.begin() + trashed);
      trash.push_back(timed_ms([&] { check(delete_files(ctx, ids_of(selected)).code == "SUCCESS", "trash"); }));
      if (r == 0) {
        // Each listing on a fresh thread, as the bridge's tasks come on threads of their own.
        const auto listing = [&] {
          std::thread([&] { check(query_to_delete_files(ctx).to_json().size() > 0, "list"); }).join();
        };
        listing();
        rss_one = resident_mb();
        for (int i = 1; i < 12; ++i) listing();
        rss_twelve = resident_mb();
      }
      const FloorFile stored_trash("stored-trash");
      copy_catalog(ctx, stored_trash);
      entries.push_back(timed_ms([&] {
        check(do_delete_files(ctx, DoDeleteFilesArgs{.ids = {}, .is_delete_all = true}).code == "SUCCESS", "all");
      }));
      check(query_to_delete_files(ctx).data->at("records").empty(), "delete all left trash entries");
      const std::string top = add_tree(ctx, descendants);
      const FloorFile stored_tree("stored-tree");
      copy_catalog(ctx, stored_tree);
      tree.push_back(timed_ms([&] { check(delete_file_complete(ctx, top).has_value(), "tree"); }));
      if (with_snapshot) {
        check(ctx.name_order->holds_snapshot() && ctx.name_order->whole_reads() == whole_reads,
              "the name snapshot was read again");
      }

      // The floors run the same steps on the same rows in plain databases.
      {
        const FloorFile clear("floor");
        PlainDb plain(ctx, clear.path());
        entries_floor.push_back(floor_trash_ms(plain, n, trashed));
        tree_floor.push_back(floor_tree_ms(plain, descendants));
      }
      {
        PlainDb plain(stored_trash.path());
        entries_stored.push_back(trash_deletion_ms(plain));
      }
      {
        PlainDb plain(stored_tree.path());
        tree_stored.push_back(tree_deletion_ms(plain, top));
      }
    }
    std::fprintf(stderr, "round %d done\n", r + 1);
  }
  const auto ratio = [](const std::vector<double>& ours, const std::vector<double>& floor) {
    return median(ours) / std::max(median(floor), 0.001);
  };
  std::fprintf(stderr, "N = %zu, medians of %d rounds (ms), %s\n", n, rounds,
               with_snapshot ? "the name snapshot following every change" : "no name snapshot");
  std::fprintf(stderr, "favourite %zu ids                 %10.1f\n", favourites, median(star));
  std::fprintf(stderr, "move %zu files to the trash       %10.1f\n", trashed, median(trash));
  std::fprintf(stderr, "delete a folder of %zu            %10.1f   floor %10.1f   ratio %.2f\n", descendants,
               median(tree), median(tree_floor), ratio(tree, tree_floor));
  std::fprintf(stderr, "                    floor, rows as stored %10.1f   ratio %.2f\n", median(tree_stored),
               ratio(tree, tree_stored));
  std::fprintf(stderr, "delete %zu trash entries (all)    %10.1f   floor %10.1f   ratio %.2f\n", trashed,
               median(entries), median(entries_floor), ratio(entries, entries_floor));
  std::fprintf(stderr, "                    floor, rows as stored %10.1f   ratio %.2f\n", median(entries_stored),
               ratio(entries, entries_stored));
  std::fprintf(stderr, "trash listing of %zu: resident %.0f MB after 1, %.0f MB after 12 (%+.1f %%)\n", trashed,
               rss_one, rss_twelve, 100.0 * (rss_twelve - rss_one) / std::max(rss_one, 1.0));
}

}  // namespace
}  // namespace orvel_depot_lib::gfile

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const bool with_snapshot = argc > 3 ? std::atoi(argv[3]) != 0 : true;
  if (n < 100 || rounds < 1) {
    std::fprintf(stderr, "usage: %s [N >= 100] [rounds >= 1] [snapshot 0 | 1]\n", argv[0]);
    return 2;
  }
  try {
    orvel_depot_lib::gfile::run(n, rounds, with_snapshot);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
