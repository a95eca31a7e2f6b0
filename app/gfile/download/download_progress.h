// DownloadProgress: the plain-byte count of one fetch, and the task row that shows it.
//
// The count grows with every decrypted segment. A fetch with a task row ("0" names none) writes the
// row's progress, mtime and status — 4 while 0 < downloaded < total, 1 once downloaded = total — but at
// most every 100 ms, and at once whenever that status changes: one row write per 16 KiB segment would
// throttle a download to the catalog's write rate.
//
// TaskProgressWriter writes the same rows from a thread of its own, so that the one who counts never
// waits for a commit of the catalog (an fsync each) on its way to the next bytes.
//
// A record belongs to one fetch and is used by one thread at a time; not synchronised. A
// TaskProgressWriter may be handed counts from one thread while its own thread writes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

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

// The task row of one download, written behind the download's back. counted() hands over the count so
// far and returns at once; the writer's thread writes the row when update_download_progress would (at
// most every PROGRESS_WRITE_INTERVAL, at once on a change of status), with the latest count it has then,
// so counts that come faster than that are coalesced. finish() writes the last count and ends the
// thread; no row write of the download happens after it returns. For NO_TASK_ID no thread runs and
// nothing is written.
class TaskProgressWriter {
 public:
  TaskProgressWriter(AppContext& ctx, std::string task_id, std::uint64_t total);
  ~TaskProgressWriter();
  TaskProgressWriter(const TaskProgressWriter&) = delete;
  TaskProgressWriter& operator=(const TaskProgressWriter&) = delete;

  // The download has `downloaded` plain bytes so far (a count that only grows).
  void counted(std::uint64_t downloaded);
  // Writes the last count, with `in_place` saying whether the bytes are under their final name (see
  // DownloadProgress), and waits for the thread. Later calls do nothing.
  void finish(bool in_place);

 private:
  void run();

  AppContext& ctx_;
  DownloadProgress row_;  // the thread's own, but for what the mutex guards below
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t latest_ = 0;
  std::uint64_t written_ = 0;  // the count the row was last given
  bool finishing_ = false;
  bool in_place_ = false;
  std::thread thread_;  // last: it starts once everything above is made
};

}  // namespace orvel_depot_lib::gfile
