// TaskRunner: the one background worker for queued jobs and housekeeping. It works in passes, at least
// a pause (5 s) apart; each pass
//   1. puts back into the queue the running jobs a previous run left behind (created more than
//      21,600 ms ago), while their try count is at most 2; a job past that cap leaves the running set
//      as failed, so a job that keeps killing the program is never retried for ever;
//   2. runs up to 10 waiting jobs, oldest first, one after the other; a picture job whose file is still
//      being uploaded (status 0) stays waiting for a later pass, because every upload attempt seals
//      under a nonce of its own and the thumbnail must be sealed under the one the finished upload kept;
//   3. every 720th pass, and at the first pass after the main key unlocked, deletes for good the files
//      whose trash entries are older than 15 days, oldest entry first, and drops each entry once its
//      file is gone.
// Steps 1 and 2 wait for the main key; step 3 does not.
//
// Log texts (target orvel_depot_lib::schedule): "execute_task error " / "clean expired files error " +
// debug form, "task <id> execute over time, try again", "update task <id> error " / "execute task <id>
// error " + debug form; one expired file that does not delete logs "clean expired file <id> error: " +
// message key under orvel_depot_lib::gfile::service.
//
// Not thread-safe: one runner runs on one thread. It shares the catalog with everything else only
// through the database.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "app/catalog/context.h"
#include "app/error.h"
#include "app/gfile/tables/row_clock.h"
#include "app/schedule/async_task_table.h"
#include "app/gfile/tables/trash_table.h"
#include "platform/runtime/stop_signal.h"

namespace orvel_depot_lib::schedule {

inline constexpr std::chrono::milliseconds TASK_PAUSE{5000};
inline constexpr std::uint64_t OVERRUN_LIMIT_MS = 21'600;
inline constexpr std::uint8_t TRY_CAP = 2;
inline constexpr std::uint64_t EXPIRY_PERIOD_PASSES = 720;
inline constexpr std::uint64_t TRASH_AGE_LIMIT_MS = 1'296'000'000;

inline constexpr std::string_view REMARK_OK = "OK";
inline constexpr std::string_view REMARK_OVER_TIME = "task execute over time, try again";
inline constexpr std::string_view REMARK_GIVEN_UP = "task execute over time, no more tries";

// What the runner does with the world: the work of one picture job, the permanent deletion of one
// file, and the clock. Replaceable so that tests can watch and steer them.
struct TaskRunnerHooks {
  std::function<Result<void>(const std::string& file_id)> picture_job;
  std::function<Result<void>(const std::string& file_id)> delete_file_complete;
  const gfile::RowClock* clock = &gfile::system_row_clock();
};

class TaskRunner {
 public:
  TaskRunner(AppContext& ctx, TaskRunnerHooks hooks);

  // Runs passes, `pause` apart, until `stop` is requested; the first pass follows the first pause.
  void run(runtime::StopSignal& stop, std::chrono::milliseconds pause = TASK_PAUSE);
  // One pass: the job part, the counter, and the trash expiry when it is due. Failures are logged.
  void run_pass();

  // Steps 1 and 2 of a pass; success at once while the main key is locked.
  Result<void> execute_task();
  // Takes up one waiting job and runs it; its outcome is the job's result.
  Result<void> execute_one_task(const AsyncTaskInfo& job);
  // The trash expiry (step 3).
  Result<void> clean_expired_files();

  std::uint64_t pass_count() const { return passes_.load(); }

 private:
  Result<void> requeue_overdue_jobs();
  Result<void> run_waiting_jobs();
  // True for a picture job whose file has not finished its upload yet.
  Result<bool> upload_pending(const AsyncTaskInfo& job);
  // Deletes one expired entry's file for good when it is still in the trash; true when the file is
  // gone, so the entry can go too.
  bool expire_entry(const gfile::ExpiredEntry& expired);

  AppContext& ctx_;
  TaskRunnerHooks hooks_;
  std::atomic<std::uint64_t> passes_{0};  // read by observers on other threads
  bool expired_since_unlock_ = false;
};

}  // namespace orvel_depot_lib::schedule
