// DownloadProgress: the plain-byte count of one fetch, and the task row that shows it.
//
// The count grows with every decrypted segment. A fetch with a task row ("0" names none) writes the
// row's progress, mtime and status — 4 while 0 < downloaded < total, 1 once downloaded = total — but at
// most every 100 ms, and at once whenever that status changes: one row write per 16 KiB segment would
// throttle a download to the catalog's write rate. flush_download_progress writes the last count.
//
// A record belongs to one fetch and is used by one thread at a time; not synchronised.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/catalog/context.h"
#include "app/error.h"

namespace orvel_depot_lib::gfile {

inline constexpr std::string_view NO_TASK_ID = "0";
inline constexpr std::chrono::milliseconds PROGRESS_WRITE_INTERVAL{100};

struct DownloadProgress {
  std::string task_id;  // the file_download_task row, or "0" for none
  std::uint64_t total = 0;
  std::uint64_t downloaded = 0;
  // False while the plain bytes are not yet under their final name: the row then shows 4 even at the
  // total, so no one takes the task for done before its file is there.
  bool in_place = true;

  // When the row was last written and the status it was given then.
  std::optional<std::chrono::steady_clock::time_point> written_at;
  std::optional<std::uint8_t> written_status;
};

// Counts `size` more plain bytes and writes the task row when it is due. Db when the row cannot be
// read, DownloadTaskNotExistsError when it is gone; the row write's own outcome is not examined.
Result<void> update_download_progress(AppContext& ctx, DownloadProgress& progress, std::uint64_t size);

// Writes the row with the current count now, if the fetch has a row and the count moved since.
Result<void> flush_download_progress(AppContext& ctx, DownloadProgress& progress);

}  // namespace orvel_depot_lib::gfile
