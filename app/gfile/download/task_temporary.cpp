#include "app/gfile/download/task_temporary.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "app/gfile/download/local_paths.h"
#include "app/gfile/download/object_fetch.h"
#include "app/gfile/service/folder_listing.h"

namespace orvel_depot_lib::gfile {
namespace {

// "<task id>.partial" in the download working folder. A dot never occurs in an id, so no record shares
// a name with a file's or thumbnail's working folder there.
Result<std::filesystem::path> record_path(const AppContext& ctx, std::string_view task_id) {
  if (auto ok = check_path_id(task_id); !ok) return ok.error();
  return get_download_path(ctx, std::string(task_id) + ".partial");
}

// What the record at `path` holds; empty when there is none.
std::string read_record(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string();
}

}  // namespace

Result<TaskTemporary> TaskTemporary::record(const AppContext& ctx, std::string_view task_id,
                                            const std::filesystem::path& temporary) {
  auto path = record_path(ctx, task_id);
  if (!path) return path.error();
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  // Written aside and renamed over the record, so a record is always whole.
  std::filesystem::path written = *path;
  written += ".new";
  std::string recorded = std::filesystem::absolute(temporary, ec).string();
  {
    std::ofstream out(written, std::ios::binary | std::ios::trunc);
    out << recorded;
    out.close();
    if (!out) {
      std::filesystem::remove(written, ec);
      return AppError::io("cannot write the record of a download's temporary");
    }
  }
  std::filesystem::rename(written, *path, ec);
  if (ec) {
    std::filesystem::remove(written, ec);
    return AppError::io("cannot write the record of a download's temporary: " + ec.message());
  }
  return TaskTemporary(std::move(*path), std::move(recorded));
}

TaskTemporary::~TaskTemporary() {
  if (path_.empty() || read_record(path_) != recorded_) return;
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

void remove_task_temporary(const AppContext& ctx, std::string_view task_id) {
  auto path = record_path(ctx, task_id);
  if (!path) return;
  const std::filesystem::path temporary(read_record(*path));
  std::error_code ec;
  if (temporary.is_absolute() && has_temporary_form(temporary.filename().string()) &&
      std::filesystem::is_regular_file(std::filesystem::symlink_status(temporary, ec))) {
    std::filesystem::remove(temporary, ec);
  }
  std::filesystem::remove(*path, ec);
}

}  // namespace orvel_depot_lib::gfile
