// The result records the commands send to the interface (inside the result envelope), and the
// conversions from catalog rows into them. Keys are the snake_case field names, in declaration order;
// absent optional fields are written as null. The JSON forms come from the row engine's field tables.
//
// Plain values and pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/serial/catalog_rows.h"
#include "app/serial/file_rows.h"
#include "app/serial/row_engine.h"

namespace orvel_depot_lib::gfile {

using serial::RowNumFileId;

// The storage facts of a file, when a command supplies them with its item.
struct FileMetaItemResult : serial::RowBase<FileMetaItemResult> {
  std::optional<std::string> id;
  std::optional<std::uint64_t> chunk_len;
  std::optional<std::uint64_t> buffer_len;
  std::optional<std::string> file_path;
};

// One file or folder as the interface lists it.
struct FileItemResult : serial::RowBase<FileItemResult> {
  std::optional<std::string> id;
  std::optional<std::string> pid;
  std::optional<std::string> name;
  std::optional<bool> is_file;  // the kind is not 0 (folder)
  std::optional<std::int16_t> f_type;
  std::optional<std::int16_t> flags;
  std::optional<std::int16_t> mode;
  std::optional<std::uint64_t> atime;
  std::optional<std::uint64_t> mtime;
  std::optional<std::uint64_t> ctime;
  std::optional<std::uint64_t> size;
  std::optional<std::string> store_id;
  std::optional<std::string> media_type;
  std::optional<FileMetaItemResult> meta;
  std::optional<bool> is_local_exists;

  // The item of a catalog row, with meta absent and is_local_exists false; nothing when the row lacks
  // id, pid, file_type, size or store_id. A name that is not UTF-8 shows as "", a negative size as 0.
  static std::optional<FileItemResult> from(const serial::FileInfo& row);
};

// A local file that was not queued for upload, and the message key of its error.
struct FileErrorResult : serial::RowBase<FileErrorResult> {
  std::optional<std::string> file_name;
  std::optional<std::string> error_msg;
};

// One upload or download task in the task lists and the progress events.
struct TaskProgressResult : serial::RowBase<TaskProgressResult> {
  std::optional<std::string> id;
  std::optional<std::string> file_id;
  std::optional<std::string> name;
  std::optional<std::uint64_t> mtime;
  std::optional<std::uint64_t> ctime;
  std::optional<std::int64_t> size;
  std::optional<std::uint64_t> progress;
  std::optional<std::uint64_t> cipher_size;
  std::optional<std::uint64_t> uploaded_bytes;
  std::optional<std::uint64_t> speed;
  std::optional<std::string> mime;
  std::optional<std::int16_t> file_type;
  std::optional<std::string> err_msg;
  std::optional<std::uint8_t> status;
};

// A file's position in its folder's listing and the ids around it.
struct PrevNextFileResult : serial::RowBase<PrevNextFileResult> {
  std::uint32_t row_num = 0;
  std::vector<RowNumFileId> prev_next_ids;
};

// Where the player reads a file: the "stream" scheme, the path and the kind's media type.
struct StreamUriResult : serial::RowBase<StreamUriResult> {
  std::string protocol;
  std::string path;
  std::string content_type;
};

// One trash entry as the interface lists it, the name as text.
struct FileToDeleteResult : serial::RowBase<FileToDeleteResult> {
  std::optional<std::string> id;
  std::optional<std::string> file_id;
  std::optional<std::string> name;
  std::optional<std::int16_t> f_type;
  std::optional<std::uint64_t> ctime;

  // The record of a trash listing entry; nothing when one of its five fields is absent (its file row
  // is gone). A name that is not UTF-8 shows as "".
  static std::optional<FileToDeleteResult> from(const serial::FileToDeleteResult& entry);
};

// A thumbnail ready on disk: its local path and the file's name.
struct FileThumbResult : serial::RowBase<FileThumbResult> {
  std::string src;
  std::string name;
};

// The name bytes as text, or "" when they are not UTF-8.
std::string name_text(const Bytes& name);

}  // namespace orvel_depot_lib::gfile

namespace orvel_depot_lib::serial {

inline constexpr auto FILE_META_ITEM_RESULT_FIELDS = fields<gfile::FileMetaItemResult>(
    "FileMetaItemResult", field("id", &gfile::FileMetaItemResult::id),
    field("chunk_len", &gfile::FileMetaItemResult::chunk_len),
    field("buffer_len", &gfile::FileMetaItemResult::buffer_len),
    field("file_path", &gfile::FileMetaItemResult::file_path));
template <>
struct RowSchema<gfile::FileMetaItemResult> {
  static constexpr const auto& table = FILE_META_ITEM_RESULT_FIELDS;
};

inline constexpr auto FILE_ITEM_RESULT_FIELDS = fields<gfile::FileItemResult>(
    "FileItemResult", field("id", &gfile::FileItemResult::id), field("pid", &gfile::FileItemResult::pid),
    field("name", &gfile::FileItemResult::name), field("is_file", &gfile::FileItemResult::is_file),
    field("f_type", &gfile::FileItemResult::f_type), field("flags", &gfile::FileItemResult::flags),
    field("mode", &gfile::FileItemResult::mode), field("atime", &gfile::FileItemResult::atime),
    field("mtime", &gfile::FileItemResult::mtime), field("ctime", &gfile::FileItemResult::ctime),
    field("size", &gfile::FileItemResult::size), field("store_id", &gfile::FileItemResult::store_id),
    field("media_type", &gfile::FileItemResult::media_type), field("meta", &gfile::FileItemResult::meta),
    field("is_local_exists", &gfile::FileItemResult::is_local_exists));
template <>
struct RowSchema<gfile::FileItemResult> {
  static constexpr const auto& table = FILE_ITEM_RESULT_FIELDS;
};

inline constexpr auto FILE_ERROR_RESULT_FIELDS =
    fields<gfile::FileErrorResult>("FileErrorResult", field("file_name", &gfile::FileErrorResult::file_name),
                                   field("error_msg", &gfile::FileErrorResult::error_msg));
template <>
struct RowSchema<gfile::FileErrorResult> {
  static constexpr const auto& table = FILE_ERROR_RESULT_FIELDS;
};

inline constexpr auto TASK_PROGRESS_RESULT_FIELDS = fields<gfile::TaskProgressResult>(
    "TaskProgressResult", field("id", &gfile::TaskProgressResult::id),
    field("file_id", &gfile::TaskProgressResult::file_id), field("name", &gfile::TaskProgressResult::name),
    field("mtime", &gfile::TaskProgressResult::mtime), field("ctime", &gfile::TaskProgressResult::ctime),
    field("size", &gfile::TaskProgressResult::size), field("progress", &gfile::TaskProgressResult::progress),
    field("cipher_size", &gfile::TaskProgressResult::cipher_size),
    field("uploaded_bytes", &gfile::TaskProgressResult::uploaded_bytes),
    field("speed", &gfile::TaskProgressResult::speed), field("mime", &gfile::TaskProgressResult::mime),
    field("file_type", &gfile::TaskProgressResult::file_type), field("err_msg", &gfile::TaskProgressResult::err_msg),
    field("status", &gfile::TaskProgressResult::status));
template <>
struct RowSchema<gfile::TaskProgressResult> {
  static constexpr const auto& table = TASK_PROGRESS_RESULT_FIELDS;
};

inline constexpr auto PREV_NEXT_FILE_RESULT_FIELDS =
    fields<gfile::PrevNextFileResult>("PrevNextFileResult", field("row_num", &gfile::PrevNextFileResult::row_num),
                                      field("prev_next_ids", &gfile::PrevNextFileResult::prev_next_ids));
template <>
struct RowSchema<gfile::PrevNextFileResult> {
  static constexpr const auto& table = PREV_NEXT_FILE_RESULT_FIELDS;
};

inline constexpr auto STREAM_URI_RESULT_FIELDS = fields<gfile::StreamUriResult>(
    "StreamUriResult", field("protocol", &gfile::StreamUriResult::protocol),
    field("path", &gfile::StreamUriResult::path), field("content_type", &gfile::StreamUriResult::content_type));
template <>
struct RowSchema<gfile::StreamUriResult> {
  static constexpr const auto& table = STREAM_URI_RESULT_FIELDS;
};

inline constexpr auto FILE_TO_DELETE_RESULT_RECORD_FIELDS = fields<gfile::FileToDeleteResult>(
    "FileToDeleteResult", field("id", &gfile::FileToDeleteResult::id),
    field("file_id", &gfile::FileToDeleteResult::file_id), field("name", &gfile::FileToDeleteResult::name),
    field("f_type", &gfile::FileToDeleteResult::f_type), field("ctime", &gfile::FileToDeleteResult::ctime));
template <>
struct RowSchema<gfile::FileToDeleteResult> {
  static constexpr const auto& table = FILE_TO_DELETE_RESULT_RECORD_FIELDS;
};

inline constexpr auto FILE_THUMB_RESULT_FIELDS =
    fields<gfile::FileThumbResult>("FileThumbResult", field("src", &gfile::FileThumbResult::src),
                                   field("name", &gfile::FileThumbResult::name));
template <>
struct RowSchema<gfile::FileThumbResult> {
  static constexpr const auto& table = FILE_THUMB_RESULT_FIELDS;
};

}  // namespace orvel_depot_lib::serial
