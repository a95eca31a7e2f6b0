/*
 * Builds the column map for setting up the async_task_info table by walking the row's field table,
 * so the columns follow field order and each field's kind alone picks its declared type.
 */
#include "app/serial/job_rows.h"

namespace orvel_depot_lib::serial {

namespace {

// The declared column type of a field kind; the nested payload is a JSON column.
const char* declared_type(FieldKind kind) {
  switch (kind) {
    case FieldKind::Text: return "TEXT";
    case FieldKind::U8:
    case FieldKind::I16:
    case FieldKind::I32:
    case FieldKind::U32: return "INTEGER";
    case FieldKind::I64:
    case FieldKind::U64: return "INT8";
    case FieldKind::Bool: return "BOOLEAN";
    case FieldKind::Row: return "JSON";
    case FieldKind::Bytes:
    case FieldKind::RowList: return "BLOB";
    case FieldKind::Json: break;
  }
  // Reached for Json, which has no column type of its own here and so comes out as NULL.
  return "NULL";
}

}  // namespace

db::DbValue AsyncTaskInfo::table_columns() {
  db::DbMap columns;
  columns.reserve(ASYNC_TASK_INFO_FIELDS.size());
  for (const FieldInfo& info : ASYNC_TASK_INFO_FIELDS.infos()) {
    columns.entries().emplace_back(db::DbValue(std::string(info.name)), db::DbValue(declared_type(info.kind)));
  }
  return columns;
}

}  // namespace orvel_depot_lib::serial
