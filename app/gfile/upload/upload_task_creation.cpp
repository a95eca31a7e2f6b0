#include "app/gfile/upload/upload_task_creation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "app/gfile/chunk_cipher.h"
#include "app/gfile/service/new_file.h"
#include "core/model/validate_rule.h"
#include "platform/log/log.h"
#include "platform/log/span.h"

namespace orvel_depot_lib::gfile {
namespace {

constexpr std::string_view TARGET = "orvel_depot_lib::gfile::upload";
constexpr std::string_view ROOT_FOLDER_ID = "0";

// The source must be a regular file this process can read now; otherwise the upload could only fail
// later, after rows were written for something that is no file. A FIFO, socket or device is refused
// before it is opened (opening a FIFO waits for a writer); the open does not wait either, in case the
// path is swapped for one in between.
Result<void> check_source(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  if (name.empty() || name == "." || name == "..") return AppError(AppErrorKind::InvalidParameter);
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0) return AppError::io("cannot examine the file to upload");
  if (!S_ISREG(named.st_mode)) return AppError::io("the path to upload is not a regular file");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return AppError::io("cannot open the file to upload");
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (!regular) return AppError::io("the path to upload is not a regular file");
  return {};
}

// The destination must be the root or an existing folder.
Result<void> check_destination(AppContext& ctx, std::string_view folder_id) {
  if (folder_id == ROOT_FOLDER_ID) return {};
  if (!validate_rule::ID_PATTERN.is_match(folder_id)) return AppError(AppErrorKind::InvalidParameter);
  auto folder = FileInfoTable::select_by_id(ctx.db, folder_id);
  if (!folder) return folder.error();
  if (!*folder) return AppError(AppErrorKind::FileNotExists);
  if ((*folder)->file_type != 0) return AppError(AppErrorKind::FileCopyDestFileInvalid);
  return {};
}

}  // namespace

std::int64_t cipher_total_of(std::uint64_t size, std::uint64_t buffer_len) {
  // Chunk lengths are whole multiples of the segment length, so the file seals like one long chunk.
  return static_cast<std::int64_t>(sealed_chunk_len(size, buffer_len));
}

Result<std::pair<FileUploadTask, FileInfo>> create_upload_one_file_task(AppContext& ctx, UploadQueue& queue,
                                                                       std::string_view file_path,
                                                                       std::string_view parent_id) {
  const log::Span span(TARGET, "create_upload_one_file_task",
                       {{"file_path", log::redacted(file_path)}, {"parent_id", parent_id}});
  if (auto source = check_source(std::string(file_path)); !source) return source.error();
  if (auto dest = check_destination(ctx, parent_id); !dest) return dest.error();
  std::optional<FileUploadTask> task;
  auto rows = create_file_info(ctx, file_path, parent_id,
                               [&](db::Executor& tx, const FileInfo& info, const FileMeta& meta) -> Result<void> {
                                 const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(0, info.size.value_or(0)));
                                 const std::uint64_t buffer_len = meta.buffer_len.value_or(BUFFER_LEN);
                                 if (buffer_len == 0) return AppError(AppErrorKind::InvalidParameter);
                                 auto made = new_file_upload_task(*info.id, Bytes(file_path.begin(), file_path.end()),
                                                                  static_cast<std::int64_t>(size),
                                                                  cipher_total_of(size, buffer_len));
                                 if (!made) return made.error();
                                 if (auto inserted = FileUploadTaskTable::insert(tx, *made); !inserted) {
                                   return AppError(AppErrorKind::Db);
                                 }
                                 task = std::move(*made);
                                 return {};
                               });
  if (!rows) return rows.error();
  queue.send(*task->id);
  log::write(log::Level::Debug, TARGET, "Ok");
  return std::pair{std::move(*task), std::move(rows->info)};
}

}  // namespace orvel_depot_lib::gfile

namespace orvel_depot_lib::gfile {

Result<std::size_t> queue_unfinished_uploads(AppContext& ctx, UploadQueue& queue) {
  auto tasks = FileUploadTaskTable::select_unfinished(ctx.db);
  if (!tasks) return tasks.error();
  std::size_t queued = 0;
  for (const FileUploadTask& task : *tasks) {
    if (!task.id) continue;
    queue.send(*task.id);
    ++queued;
  }
  return queued;
}

}  // namespace orvel_depot_lib::gfile
