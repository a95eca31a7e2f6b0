/*
 * Builds a chain of nested folder rows in the file_info table, each row the child of the one
 * before. The top row is inserted through the program's own table code; the deeper ones are copied
 * from it by a single SQL statement on a separate SQLite connection, so a deep chain costs one
 * statement instead of one per level. The ids are computed again in C++ by the same formula as in
 * the SQL, and the two must stay in step. Failures are reported as test failures.
 */
#include "tests/support/folder_chain.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "app/gfile/tables/file_info_table.h"
#include "core/ulid.h"

namespace orvel_depot_lib::testing {
namespace {

constexpr std::uint64_t MTIME = 1'760'000'000'000ull;

// The copies take over all the fields set here but id and pid, so these values hold for the whole
// chain.
serial::FileInfo top_row(const std::string& pid, const std::string& store_id) {
  serial::FileInfo row;
  row.id = new_ulid(MTIME);
  row.pid = pid;
  row.file_type = 0;
  row.flags = 0;
  row.mode = 0;
  row.status = 1;
  row.atime = row.ctime = row.mtime = MTIME;
  row.size = 0;
  row.store_id = store_id;
  row.name = Bytes{'d'};
  row.media_type = "folder";
  row.src = std::string(gfile::SYNC_SRC_MARKER);
  return row;
}

// The id of level `level` (1 and deeper) of a chain whose ids begin with `prefix`.
std::string level_id(const std::string& prefix, std::size_t level) {
  // Pads the level to 16 digits, as printf does in the SQL. Level 12 becomes the prefix followed
  // by 0000000000000012; with a prefix of ten characters that is 26, the length of a ULID.
  std::string digits = std::to_string(level);
  return prefix + std::string(16 - digits.size(), '0') + digits;
}

// Levels 1 to depth − 1: copies of the top row (its sealed name included), each in the one before,
// made by one statement.
bool copy_down(const std::string& file, const std::string& top, const std::string& prefix,
               std::size_t depth) {
  sqlite3* db = nullptr;
  sqlite3_stmt* copy = nullptr;
  // Each step runs just if the one before succeeded. The recursive part counts from 1 to depth -
  // 1: for depth 4 it makes levels 1, 2 and 3, where level 1 has the top row as parent and level 3
  // has level 2.
  bool ok = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
            sqlite3_busy_timeout(db, 10'000) == SQLITE_OK &&
            sqlite3_prepare_v2(
                db,
                "INSERT INTO file_info (id,pid,file_type,flags,mode,status,atime,mtime,ctime,size,"
                "store_id,name,media_type,src) "
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?2) "
                "SELECT ?1 || printf('%016d', i), "
                "CASE WHEN i = 1 THEN t.id ELSE ?1 || printf('%016d', i - 1) END, "
                "t.file_type,t.flags,t.mode,t.status,t.atime,t.mtime,t.ctime,t.size,t.store_id,t.name,"
                "t.media_type,t.src FROM n, file_info t WHERE t.id = ?3",
                -1, &copy, nullptr) == SQLITE_OK;
  if (ok) {
    sqlite3_bind_text(copy, 1, prefix.c_str(), -1, SQLITE_TRANSIENT);
    // Must be at least 1, because the count yields its first row whatever the limit is; the caller
    // returns early for a depth of 0 or 1.
    sqlite3_bind_int64(copy, 2, static_cast<sqlite3_int64>(depth - 1));
    sqlite3_bind_text(copy, 3, top.c_str(), -1, SQLITE_TRANSIENT);
    // A single INSERT either writes all levels or none.
    ok = sqlite3_step(copy) == SQLITE_DONE;
  }
  // The message belongs to the connection, so it is read before the close.
  if (!ok) ADD_FAILURE() << "writing the chain: " << sqlite3_errmsg(db);
  sqlite3_finalize(copy);
  sqlite3_close(db);
  return ok;
}

}  // namespace

std::vector<std::string> insert_pulled_folder_chain(AppContext& ctx, std::size_t depth,
                                                    const std::string& top_pid, const std::string& store_id) {
  if (depth == 0) return {};
  const serial::FileInfo top = top_row(top_pid, store_id);
  auto inserted = gfile::FileInfoTable::insert(ctx.db, top);
  if (!inserted) {
    ADD_FAILURE() << inserted.error().debug();
    return {};
  }
  // The copy opens the database file by path, so it sees the top row just because the insert above
  // has already been committed.
  return copy_folder_chain((std::filesystem::path(*ctx.data_dir.get()) / "database" / "data.db").string(), *top.id,
                           depth);
}

// The top row must already be in the table, since the copies are selected from it. The result
// starts with the top id and holds depth ids, or the top id alone when copying fails.
std::vector<std::string> copy_folder_chain(const std::string& db_file, const std::string& top_id, std::size_t depth) {
  std::vector<std::string> ids{top_id};
  if (depth <= 1) return ids;
  const std::string prefix = top_id.substr(16, 10);  // the random part: chains of one catalog never meet
  if (!copy_down(db_file, top_id, prefix, depth)) return ids;
  for (std::size_t level = 1; level < depth; ++level) ids.push_back(level_id(prefix, level));
  return ids;
}

}  // namespace orvel_depot_lib::testing
