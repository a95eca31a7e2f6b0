/*
 * Reads rows from the SQLite file under a home folder through a read-only connection that lasts
 * for one call. The single-value read is built on the row read, so a failure and an empty result
 * look alike to the caller.
 */
#include "tests/support/catalog_file.h"

#include <sqlite3.h>

namespace orvel_depot_lib::testing {

CatalogFile::CatalogFile(const TempDir& home) : CatalogFile(home.path()) {}

CatalogFile::CatalogFile(const std::filesystem::path& home_folder)
    : path_((home_folder / "data" / "database" / "data.db").string()) {}

std::vector<std::vector<std::string>> CatalogFile::rows(const std::string& sql) const {
  std::vector<std::vector<std::string>> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // A failed open can still hand back a handle that must be closed; closing null does nothing.
    sqlite3_close(db);
    return out;
  }
  // Waits up to five seconds for a lock held by a writer before giving up.
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const auto* text = sqlite3_column_text(st, i);
        // Copied at once, because the column text is valid just until the next step or the
        // finalize.
        row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
      }
      out.push_back(std::move(row));
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

std::string CatalogFile::scalar(const std::string& sql) const {
  const auto selected = rows(sql);
  return selected.empty() || selected[0].empty() ? "" : selected[0][0];
}

}  // namespace orvel_depot_lib::testing
