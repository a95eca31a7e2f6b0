// The bookkeeping rows: background jobs (async_task_info, with their TaskData payload) and the
// per-table sync marks (sync_status). Never synchronised or sent anywhere.
//
// Plain values; the serialised forms come from the row engine (row_engine.h) and are safe from any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/serial/row_engine.h"
#include "platform/db/value.h"

namespace orvel_depot_lib::serial {

// The payload of a job: the file it works on. Written as a nested value map inside the job's row.
struct TaskData : RowBase<TaskData> {
  std::optional<std::string> file_id;
};
inline constexpr auto TASK_DATA_FIELDS = fields<TaskData>("TaskData", field("file_id", &TaskData::file_id));
template <>
struct RowSchema<TaskData> {
  static constexpr const auto& table = TASK_DATA_FIELDS;
};

// One background job; task_type 1 is the thumbnail and picture-tag job of an image.
struct AsyncTaskInfo : RowBase<AsyncTaskInfo> {
  std::optional<std::string> id;
  std::optional<std::uint8_t> task_type;
  std::optional<std::uint8_t> status;  // 0 waiting, 1 running, 2 done, 3 failed
  std::optional<TaskData> data;        // a Map in the value map, kept as JSON text by the database layer
  std::optional<std::uint64_t> atime;  // when added; jobs run oldest first
  std::optional<std::uint64_t> ftime;  // the runner's last status change
  std::optional<std::string> remark;
  std::optional<std::uint8_t> try_times;

  // The columns of async_task_info for the table set-up, name to declared type, in field order:
  // id "TEXT", task_type "INTEGER", status "INTEGER", data "JSON", atime "INT8", ftime "INT8",
  // remark "TEXT", try_times "INTEGER".
  static db::DbValue table_columns();
};
inline constexpr auto ASYNC_TASK_INFO_FIELDS = fields<AsyncTaskInfo>(
    "AsyncTaskInfo", field("id", &AsyncTaskInfo::id), field("task_type", &AsyncTaskInfo::task_type),
    field("status", &AsyncTaskInfo::status), field("data", &AsyncTaskInfo::data),
    field("atime", &AsyncTaskInfo::atime), field("ftime", &AsyncTaskInfo::ftime),
    field("remark", &AsyncTaskInfo::remark), field("try_times", &AsyncTaskInfo::try_times));
template <>
struct RowSchema<AsyncTaskInfo> {
  static constexpr const auto& table = ASYNC_TASK_INFO_FIELDS;
};

// The sync marks of one catalog table, found by its name: the newest pulled mtime and the last pushed.
struct SyncStatus : RowBase<SyncStatus> {
  std::optional<std::string> name;
  std::optional<std::uint64_t> from_mtime;
  std::optional<std::uint64_t> to_mtime;
};
inline constexpr auto SYNC_STATUS_FIELDS =
    fields<SyncStatus>("SyncStatus", field("name", &SyncStatus::name),
                       field("from_mtime", &SyncStatus::from_mtime), field("to_mtime", &SyncStatus::to_mtime));
template <>
struct RowSchema<SyncStatus> {
  static constexpr const auto& table = SYNC_STATUS_FIELDS;
};

}  // namespace orvel_depot_lib::serial
