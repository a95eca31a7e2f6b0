// The rows of the task, favourite, tag, playlist, search and trash tables, and the result rows of the
// catalog queries that read ids, names and row numbers. Field names are the column (or result column)
// names; the declaration order is the order of all their forms.
//
// Plain values; the serialised forms come from the row engine (row_engine.h) and are safe from any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/serial/row_engine.h"
#include "core/bytes.h"

namespace orvel_depot_lib::serial {

// file_star and playlist rows share one shape; only the type name (debug text, error texts) differs.
template <class Row>
constexpr auto file_ref_fields(std::string_view type_name) {
  return fields<Row>(type_name, field("id", &Row::id), field("file_id", &Row::file_id), field("ctime", &Row::ctime),
                     field("mtime", &Row::mtime), field("src", &Row::src));
}

// One file marked as a favourite.
struct FileStar : RowBase<FileStar> {
  std::optional<std::string> id;
  std::optional<std::string> file_id;
  std::optional<std::uint64_t> ctime;
  std::optional<std::uint64_t> mtime;
  std::optional<std::string> src;
};
inline constexpr auto FILE_STAR_FIELDS = file_ref_fields<FileStar>("FileStar");
template <>
struct RowSchema<FileStar> {
  static constexpr const auto& table = FILE_STAR_FIELDS;
};

// One file added to the play list.
struct Playlist : RowBase<Playlist> {
  std::optional<std::string> id;
  std::optional<std::string> file_id;
  std::optional<std::uint64_t> ctime;
  std::optional<std::uint64_t> mtime;
  std::optional<std::string> src;
};
inline constexpr auto PLAYLIST_FIELDS = file_ref_fields<Playlist>("Playlist");
template <>
struct RowSchema<Playlist> {
  static constexpr const auto& table = PLAYLIST_FIELDS;
};

// One picture tag (EXIF name and display value) of a file; both byte strings pass the column cipher.
struct FileTag : RowBase<FileTag> {
  std::optional<std::string> id;
  std::optional<std::string> file_id;
  std::optional<std::uint64_t> ctime;
  std::optional<std::uint64_t> mtime;
  std::optional<Bytes> tag_name;
  std::optional<Bytes> tag_display_value;
  std::optional<std::string> src;
};
inline constexpr auto FILE_TAG_FIELDS = fields<FileTag>(
    "FileTag", field("id", &FileTag::id), field("file_id", &FileTag::file_id), field("ctime", &FileTag::ctime),
    field("mtime", &FileTag::mtime), field("tag_name", &FileTag::tag_name),
    field("tag_display_value", &FileTag::tag_display_value), field("src", &FileTag::src));
template <>
struct RowSchema<FileTag> {
  static constexpr const auto& table = FILE_TAG_FIELDS;
};

// One upload of one file; status in the file status numbering (0 waiting, 3 uploading, 1 done, 8 failed).
struct FileUploadTask : RowBase<FileUploadTask> {
  std::optional<std::string> id;
  std::optional<std::string> file_id;
  std::optional<std::uint8_t> status;
  std::optional<std::uint64_t> ctime;
  std::optional<std::uint64_t> mtime;
  std::optional<std::int64_t> total;         // plain size
  std::optional<std::int64_t> cipher_total;  // enciphered size
  std::optional<std::uint64_t> progress;
  std::optional<Bytes> dst_path;  // the local file's path; enciphered by the column cipher
  std::optional<std::string> err_msg;
};
inline constexpr auto FILE_UPLOAD_TASK_FIELDS = fields<FileUploadTask>(
    "FileUploadTask", field("id", &FileUploadTask::id), field("file_id", &FileUploadTask::file_id),
    field("status", &FileUploadTask::status), field("ctime", &FileUploadTask::ctime),
    field("mtime", &FileUploadTask::mtime), field("total", &FileUploadTask::total),
    field("cipher_total", &FileUploadTask::cipher_total), field("progress", &FileUploadTask::progress),
    field("dst_path", &FileUploadTask::dst_path), field("err_msg", &FileUploadTask::err_msg));
template <>
struct RowSchema<FileUploadTask> {
  static constexpr const auto& table = FILE_UPLOAD_TASK_FIELDS;
};

// One download of one file: the upload task's shape without cipher_total.
struct FileDownloadTask : RowBase<FileDownloadTask> {
  std::optional<std::string> id;
  std::optional<std::string> file_id;
  std::optional<std::uint8_t> status;
  std::optional<std::uint64_t> ctime;
  std::optional<std::uint64_t> mtime;
  std::optional<std::int64_t> total;
  std::optional<std::uint64_t> progress;
  std::optional<Bytes> dst_path;
  std::optional<std::string> err_msg;
};
inline constexpr auto FILE_DOWNLOAD_TASK_FIELDS = fields<FileDownloadTask>(
    "FileDownloadTask", field("id", &FileDownloadTask::id), field("file_id", &FileDownloadTask::file_id),
    field("status", &FileDownloadTask::status), field("ctime", &FileDownloadTask::ctime),
    field("mtime", &FileDownloadTask::mtime), field("total", &FileDownloadTask::total),
    field("progress", &FileDownloadTask::progress), field("dst_path", &FileDownloadTask::dst_path),
    field("err_msg", &FileDownloadTask::err_msg));
template <>
struct RowSchema<FileDownloadTask> {
  static constexpr const auto& table = FILE_DOWNLOAD_TASK_FIELDS;
};

// One file in the trash.
struct FileToDelete : RowBase<FileToDelete> {
  std::optional<std::string> id;
  std::optional<std::string> file_id;
  std::optional<std::uint64_t> ctime;  // when it was trashed
};
inline constexpr auto FILE_TO_DELETE_FIELDS =
    fields<FileToDelete>("FileToDelete", field("id", &FileToDelete::id), field("file_id", &FileToDelete::file_id),
                         field("ctime", &FileToDelete::ctime));
template <>
struct RowSchema<FileToDelete> {
  static constexpr const auto& table = FILE_TO_DELETE_FIELDS;
};

// One row of the trash listing (trash row joined with its file row). The query names "id" twice, the
// file's id first and then the trash row's own inside d.*; the result Map keeps the later column, so
// `id` is the trash row's id, by which restore and deletion for good find the entry, and the file's id
// travels as `file_id`. Only read, never written.
struct FileToDeleteResult : RowBase<FileToDeleteResult> {
  std::optional<std::string> id;
  std::optional<std::string> file_id;
  std::optional<Bytes> name;  // the file's name bytes, opened by the column cipher
  std::optional<std::int16_t> f_type;
  std::optional<std::uint64_t> ctime;
};
inline constexpr auto FILE_TO_DELETE_RESULT_FIELDS = fields<FileToDeleteResult>(
    "FileToDeleteResult", field("id", &FileToDeleteResult::id), field("file_id", &FileToDeleteResult::file_id),
    field("name", &FileToDeleteResult::name), field("f_type", &FileToDeleteResult::f_type),
    field("ctime", &FileToDeleteResult::ctime));
template <>
struct RowSchema<FileToDeleteResult> {
  static constexpr const auto& table = FILE_TO_DELETE_RESULT_FIELDS;
};

// One search that the user ran; the history query reads only search_for.
struct SearchHistory : RowBase<SearchHistory> {
  std::optional<std::string> id;
  std::optional<Bytes> search_for;  // the search words; enciphered by the column cipher
  std::optional<std::uint64_t> ctime;
};
inline constexpr auto SEARCH_HISTORY_FIELDS =
    fields<SearchHistory>("SearchHistory", field("id", &SearchHistory::id),
                          field("search_for", &SearchHistory::search_for), field("ctime", &SearchHistory::ctime));
template <>
struct RowSchema<SearchHistory> {
  static constexpr const auto& table = SEARCH_HISTORY_FIELDS;
};

// Result row of the id-and-name query of a folder; both fields required.
struct FileIdName : RowBase<FileIdName> {
  std::string id;
  Bytes name;
};
inline constexpr auto FILE_ID_NAME_FIELDS =
    fields<FileIdName>("FileIdName", field("id", &FileIdName::id), field("name", &FileIdName::name));
template <>
struct RowSchema<FileIdName> {
  static constexpr const auto& table = FILE_ID_NAME_FIELDS;
};

// A file's position (from 1) in its folder's ordered listing, and its id; both required.
struct RowNumFileId : RowBase<RowNumFileId> {
  std::uint32_t rownum = 0;
  std::string id;
};
inline constexpr auto ROW_NUM_FILE_ID_FIELDS =
    fields<RowNumFileId>("RowNumFileId", field("rownum", &RowNumFileId::rownum), field("id", &RowNumFileId::id));
template <>
struct RowSchema<RowNumFileId> {
  static constexpr const auto& table = ROW_NUM_FILE_ID_FIELDS;
};

// The position (from 1) of one file in its folder's ordered listing; required.
struct QueryRownumResult : RowBase<QueryRownumResult> {
  std::uint32_t rownum = 0;
};
inline constexpr auto QUERY_ROWNUM_RESULT_FIELDS =
    fields<QueryRownumResult>("QueryRownumResult", field("rownum", &QueryRownumResult::rownum));
template <>
struct RowSchema<QueryRownumResult> {
  static constexpr const auto& table = QUERY_ROWNUM_RESULT_FIELDS;
};

}  // namespace orvel_depot_lib::serial
