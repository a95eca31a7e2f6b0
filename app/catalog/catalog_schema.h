// The catalog schema: the fifteen tables in their creation order, each declared from a template row
// (column name → template value, in field order), the declared column types, the indexes that keep
// lookups, listings and sync pages off full scans, and ensure_table, which creates a table or adds
// the columns an existing one lacks. Tables carry no keys or constraints; every column accepts NULL.
//
// Stateless; ensure_table and ensure_indexes run on the executor they are given.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/db/executor.h"

namespace orvel_depot_lib {

// One catalog table: its name, its template and the column sets it is indexed on.
struct CatalogTable {
  std::string_view name;
  db::DbMap (*template_columns)();
  std::span<const std::string_view> indexes;  // each a comma-separated column list
};

// The fifteen tables, in creation order: settings, store_info, file_info, file_meta, file_upload_task,
// file_star, file_download_task, async_task_info, file_to_delete, search_history, playlist, file_tag,
// sync_config, sync_status, user_settings.
std::span<const CatalogTable> catalog_tables();

// The declared type of a template value: Null "NULL", Bool "BOOLEAN", 32-bit integers "INTEGER", 64-bit
// integers "INT8", floating point "DOUBLE", empty text "TEXT", other text itself, bytes, lists and maps
// "BLOB"; an Ext by its type name: "Date", "Time", "DateTime", "Uuid" "TEXT", "Timestamp" "INT8",
// "Decimal" "NUMERIC", "Json" "BLOB", any other "NULL".
std::string column_type_of(std::string_view column, const db::DbValue& template_value);

// "CREATE TABLE <name> (<col> <type>,...);" and, when the table exists already (the error says
// "already", in any case), one "alter table <name> add <col> <type> <suffix>;" per column, whose
// failures are logged at debug level as "ADD COLUMN fail=" + the error and skipped.
db::DbResult<void> ensure_table(db::Executor& conn, const db::DbMap& columns, std::string_view name);

// "CREATE INDEX IF NOT EXISTS idx_<table>_<cols> ON <table> (<cols>);" for each index of `table`. An
// index that cannot be made (an old table without one of its columns) is logged and skipped: indexes
// change no result.
void ensure_indexes(db::Executor& conn, const CatalogTable& table);

}  // namespace orvel_depot_lib
