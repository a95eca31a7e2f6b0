// Where a download task's temporary is, known by the task rather than by the file's name.
//
// A task's download writes its plain bytes into a temporary beside the destination (the name
// temporary_path gives), and the destination follows the file's name and folders in the catalog. A
// rename or move of the file while a killed run's temporary is left would hide that temporary from a
// search by the new name, so before the temporary is created the task writes its path into a record of
// its own in the download working folder, "<task id>.partial", and drops the record once the temporary
// is gone or in place. A later run removes what the record names, whatever became of the file since; it
// removes only a regular file whose name has the temporary form, so no record ever takes a file of the
// user's download folder that the program did not write.
//
// Records of different tasks are independent. Should two runs of one task overlap, the later record
// stands, and the earlier run's end leaves it alone. Blocking.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "app/catalog/context.h"
#include "app/error.h"

namespace orvel_depot_lib::gfile {

// The record of one run's temporary, held for as long as the temporary may exist; its end drops the
// record (a killed run leaves it behind for remove_task_temporary).
class TaskTemporary {
 public:
  // Writes the record of `temporary` for task `task_id`: InvalidParameter for a task id that cannot name
  // a file, IOError when the record cannot be written (then nothing is recorded).
  static Result<TaskTemporary> record(const AppContext& ctx, std::string_view task_id,
                                      const std::filesystem::path& temporary);
  TaskTemporary(TaskTemporary&& other) noexcept
      : path_(std::move(other.path_)), recorded_(std::move(other.recorded_)) {
    other.path_.clear();
  }
  TaskTemporary& operator=(TaskTemporary&&) = delete;
  ~TaskTemporary();

 private:
  TaskTemporary(std::filesystem::path path, std::string recorded)
      : path_(std::move(path)), recorded_(std::move(recorded)) {}
  std::filesystem::path path_;  // the record
  std::string recorded_;        // what it holds: the temporary's absolute path
};

// Removes the temporary that a cut-off run of task `task_id` recorded, and the record; nothing when
// there is none. Errors are ignored.
void remove_task_temporary(const AppContext& ctx, std::string_view task_id);

}  // namespace orvel_depot_lib::gfile
