/*
 * Declares the catalog as data and turns that data into SQL. Each table entry pairs a name with a
 * function that builds its template map and with a list of indexes; ensure_table derives the
 * column list from such a map, and ensure_indexes walks the index list. Nothing is kept between
 * calls. For one table, ensure_table has to run first, because an index can only be made once the
 * table and its columns exist.
 */
#include "app/catalog/catalog_schema.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "app/serial/rows.h"
#include "platform/db/query.h"
#include "platform/log/log.h"

namespace orvel_depot_lib {
namespace {

constexpr std::string_view TARGET = "orvel_depot_lib::context";

// Serializes a template row of T and moves the map out of the local value. T must serialize to a
// map, since the get_if result is dereferenced without a check.
template <class T>
db::DbMap template_of() {
  db::DbValue value = serial::serialize_row_value(serial::template_row<T>());
  return std::move(*value.get_if<db::DbMap>());
}

// Takes the columns from the type's own table_columns() instead of a serialized template row; that
// value must be a map as well.
db::DbMap async_task_columns() { return std::move(*serial::AsyncTaskInfo::table_columns().get_if<db::DbMap>()); }

using IndexList = std::array<std::string_view, 0>;
// These arrays need static storage, because a CatalogTable holds only a span over them. Each
// string is one index, so "status,atime" is a single index on two columns, not two indexes.
constexpr std::array<std::string_view, 2> SETTINGS_INDEXES{"id", "mtime"};
constexpr std::array<std::string_view, 2> STORE_INFO_INDEXES{"id", "mtime"};
// Folder listings filter on pid and status and order by name, mtime or size: each order has an index
// that yields it without sorting the folder.
constexpr std::array<std::string_view, 6> FILE_INFO_INDEXES{"id",    "pid,status,mtime", "pid,status,size",
                                                            "pid,name", "mtime",          "object_key"};
constexpr std::array<std::string_view, 4> FILE_META_INDEXES{"id", "file_id", "mtime", "thumb_file_key"};
constexpr std::array<std::string_view, 4> TASK_INDEXES{"id", "file_id", "status", "mtime"};
constexpr std::array<std::string_view, 4> FILE_REF_INDEXES{"id", "file_id", "ctime", "mtime"};
constexpr std::array<std::string_view, 2> ASYNC_TASK_INDEXES{"id", "status,atime"};
constexpr std::array<std::string_view, 3> FILE_TO_DELETE_INDEXES{"id", "file_id", "ctime"};
constexpr std::array<std::string_view, 2> SEARCH_HISTORY_INDEXES{"id", "ctime"};
constexpr std::array<std::string_view, 3> FILE_TAG_INDEXES{"id", "file_id", "mtime"};
constexpr std::array<std::string_view, 1> SYNC_STATUS_INDEXES{"name"};
constexpr std::array<std::string_view, 1> USER_SETTINGS_INDEXES{"id"};

// The entries hold function pointers, so a template is built only when someone calls it. The empty
// IndexList is a temporary, which is harmless because its span has no elements to read.
const std::array<CatalogTable, 15> TABLES{{
    {"settings", &template_of<serial::Settings>, SETTINGS_INDEXES},
    {"store_info", &template_of<serial::StoreInfo>, STORE_INFO_INDEXES},
    {"file_info", &template_of<serial::FileInfo>, FILE_INFO_INDEXES},
    {"file_meta", &template_of<serial::FileMeta>, FILE_META_INDEXES},
    {"file_upload_task", &template_of<serial::FileUploadTask>, TASK_INDEXES},
    {"file_star", &template_of<serial::FileStar>, FILE_REF_INDEXES},
    {"file_download_task", &template_of<serial::FileDownloadTask>, TASK_INDEXES},
    {"async_task_info", &async_task_columns, ASYNC_TASK_INDEXES},
    {"file_to_delete", &template_of<serial::FileToDelete>, FILE_TO_DELETE_INDEXES},
    {"search_history", &template_of<serial::SearchHistory>, SEARCH_HISTORY_INDEXES},
    {"playlist", &template_of<serial::Playlist>, FILE_REF_INDEXES},
    {"file_tag", &template_of<serial::FileTag>, FILE_TAG_INDEXES},
    {"sync_config", &template_of<serial::SyncConfig>, IndexList{}},
    {"sync_status", &template_of<serial::SyncStatus>, SYNC_STATUS_INDEXES},
    {"user_settings", &template_of<serial::UserSettings>, USER_SETTINGS_INDEXES},
}};

std::string lower(std::string text) {
  // The lambda takes unsigned char because tolower is undefined for negative values other than
  // EOF, which a plain char above 127 can be.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The column names of a template, each checked to be a plain identifier.
db::DbResult<std::vector<std::string>> column_names(const db::DbMap& columns) {
  std::vector<std::string> names;
  for (const auto& [key, value] : columns) {
    const auto* name = key.get_if<std::string>();
    // Names are pasted into SQL text, so one bad key rejects the whole template before a statement
    // is run.
    if (!name || !db::is_identifier(*name)) return db::DbError("invalid column name in a table template");
    names.push_back(*name);
  }
  return names;
}

// The declared type of an Ext template value, by its type name.
std::string ext_column_type(std::string_view name) {
  if (name == "Date" || name == "Time" || name == "DateTime" || name == "Uuid") return "TEXT";
  if (name == "Timestamp") return "INT8";
  if (name == "Decimal") return "NUMERIC";
  if (name == "Json") return "BLOB";
  return "NULL";
}

}  // namespace

std::span<const CatalogTable> catalog_tables() { return TABLES; }

std::string column_type_of(std::string_view, const db::DbValue& template_value) {
  switch (template_value.kind()) {
    case db::DbKind::Null: return "NULL";
    case db::DbKind::Bool: return "BOOLEAN";
    case db::DbKind::I32:
    case db::DbKind::U32: return "INTEGER";
    case db::DbKind::I64:
    case db::DbKind::U64: return "INT8";
    case db::DbKind::F32:
    case db::DbKind::F64: return "DOUBLE";
    case db::DbKind::Text: {
      const auto& text = *template_value.get_if<std::string>();
      // This lets a template spell out its own type: the text VARCHAR(20) would be declared
      // exactly so. It goes into the statement as it stands, so templates must hold fixed type
      // names, not user data.
      return text.empty() ? "TEXT" : text;
    }
    case db::DbKind::Bytes:
    case db::DbKind::Array:
    case db::DbKind::Map: return "BLOB";
    case db::DbKind::Ext: return ext_column_type(template_value.get_if<db::DbExt>()->type_name);
  }
  return "NULL";
}

db::DbResult<void> ensure_table(db::Executor& conn, const db::DbMap& columns, std::string_view name) {
  if (!db::is_identifier(name)) return db::DbError("invalid table name: " + std::string(name));
  auto names = column_names(columns);
  if (!names) return names.error();
  std::vector<std::string> types;
  std::string list;
  for (std::size_t i = 0; i < names->size(); ++i) {
    // Pairs name and value by position, which holds because column_names keeps the map's order and
    // skips no entry. The types are kept for the alter statements below.
    types.push_back(column_type_of((*names)[i], columns.entries()[i].second));
    if (i) list += ',';
    // A template with an empty text id and a 64-bit mtime gives "id TEXT,mtime INT8".
    list += (*names)[i] + " " + types.back();
  }
  auto created = conn.exec("CREATE TABLE " + std::string(name) + " (" + list + ");");
  if (created) return {};
  // The error text is the one sign that the table exists. Without the word, the error is returned
  // and no column is added.
  if (lower(created.error().message).find("already") == std::string::npos) return created.error();
  for (std::size_t i = 0; i < names->size(); ++i) {
    const std::string& column = (*names)[i];
    const std::string suffix = column == "id" ? " PRIMARY KEY " : "";
    // Every template column is tried, without first asking which ones the table has. On a table
    // that is up to date each statement fails on a duplicate column, so failures are expected and
    // the loop goes on. A column that exists keeps its old type, even if the template now says
    // otherwise.
    auto added = conn.exec("alter table " + std::string(name) + " add " + column + " " + types[i] + " " + suffix + ";");
    if (!added) log::debug(TARGET, "ADD COLUMN fail={}", added.error().message);
  }
  return {};
}

void ensure_indexes(db::Executor& conn, const CatalogTable& table) {
  for (std::string_view columns : table.indexes) {
    // For file_info and "pid,status,mtime" the name becomes idx_file_info_pid_status_mtime; only
    // the name loses its commas, the column list keeps them. IF NOT EXISTS compares names, so a
    // changed column list makes a new index and leaves the old one in place.
    std::string index_name = "idx_" + std::string(table.name) + "_" + std::string(columns);
    std::replace(index_name.begin(), index_name.end(), ',', '_');
    auto made = conn.exec("CREATE INDEX IF NOT EXISTS " + index_name + " ON " + std::string(table.name) + " (" +
                          std::string(columns) + ");");
    if (!made) log::debug(TARGET, "CREATE INDEX fail={}", made.error().message);
  }
}

}  // namespace orvel_depot_lib
