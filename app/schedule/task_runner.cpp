/*
 * Moves jobs through their states in the async_task_info table and pages through the trash for
 * entries to expire. Within a pass, overdue running rows go back to waiting before the waiting
 * rows are read, so a requeued job can be taken up at once; only then is the pass counted and
 * expiry considered. A job's outcome goes into its row, while other errors travel up to run_pass,
 * which logs them and leaves the work to a later pass.
 */
#include "app/schedule/task_runner.h"

#include <optional>
#include <vector>

#include "app/catalog/key_custody.h"
#include "app/gfile/tables/file_info_table.h"
#include "app/gfile/tables/trash_table.h"
#include "core/model/validate_rule.h"
#include "platform/log/log.h"

namespace orvel_depot_lib::schedule {
namespace {

constexpr std::string_view TARGET = "orvel_depot_lib::schedule";
constexpr std::string_view SERVICE_TARGET = "orvel_depot_lib::gfile::service";
constexpr std::uint8_t FILE_STATUS_INIT = 0;
constexpr std::uint8_t FILE_STATUS_DELETED = 2;
// Entries read per expiry page; the page size bounds memory, not the number of entries expired.
constexpr std::uint32_t EXPIRY_PAGE = 1000;

bool is_valid_id(const std::optional<std::string>& id) {
  return id && validate_rule::is_path_id(*id);
}

}  // namespace

TaskRunner::TaskRunner(AppContext& ctx, TaskRunnerHooks hooks) : ctx_(ctx), hooks_(std::move(hooks)) {}

void TaskRunner::run(runtime::StopSignal& stop, std::chrono::milliseconds pause) {
  while (stop.sleep_for(pause)) run_pass();
}

void TaskRunner::run_pass() {
  // Read before the job part, so a key that unlocks while the jobs run counts from the next pass.
  const bool key_missing = is_main_secret_key_missing(ctx_);
  if (auto done = execute_task(); !done) log::error(TARGET, "execute_task error {}", done.error().debug());
  const std::uint64_t pass = ++passes_;
  // Expiry needs the store keys, which open only with the main key: besides the hourly rhythm it runs
  // once as soon as the key is there, so that sessions shorter than an hour expire the trash too.
  const bool first_unlocked_pass = !key_missing && !expired_since_unlock_;
  if (pass % EXPIRY_PERIOD_PASSES == 0 || first_unlocked_pass) {
    // Set before the attempt and not cleared again: if this expiry fails, the next one waits for a
    // multiple of 720 passes, about an hour at the 5 s pause.
    if (!key_missing) expired_since_unlock_ = true;
    if (auto cleaned = clean_expired_files(); !cleaned) {
      log::error(TARGET, "clean expired files error {}", cleaned.error().debug());
    }
  }
}

Result<void> TaskRunner::execute_task() {
  if (is_main_secret_key_missing(ctx_)) return {};
  if (auto requeued = requeue_overdue_jobs(); !requeued) return requeued;
  return run_waiting_jobs();
}

Result<void> TaskRunner::requeue_overdue_jobs() {
  // This runner finishes each job within its pass, so a row still marked running here never got
  // its outcome recorded. A failed read is only logged, and the waiting jobs still get their turn.
  auto running = AsyncTaskTable::select_by_status(ctx_.db, JOB_RUNNING);
  if (!running) {
    log::info(TARGET, "get processing async task info empty");
    return {};
  }
  auto now = gfile::now_millis(*hooks_.clock);
  if (!now) return now.error();
  for (const AsyncTaskInfo& job : *running) {
    const std::uint8_t tries = job.try_times.value_or(0);
    // Unsigned on purpose: a creation time after now counts as overdue.
    if (*now - job.atime.value_or(0) <= OVERRUN_LIMIT_MS) continue;
    Result<void> updated;
    // Counts 0, 1 and 2 go back to waiting as 1, 2 and 3; a job found overdue with 3 is failed, so
    // it is requeued at most three times.
    if (tries <= TRY_CAP) {
      log::info(TARGET, "task {} execute over time, try again", job.id.value_or(""));
      updated = AsyncTaskTable::update_status(ctx_.db, job, JOB_WAITING, REMARK_OVER_TIME,
                                              static_cast<std::uint8_t>(tries + 1), *hooks_.clock);
    } else {
      updated = AsyncTaskTable::update_status(ctx_.db, job, JOB_FAILED, REMARK_GIVEN_UP, tries, *hooks_.clock);
    }
    if (!updated) return updated;
  }
  return {};
}

Result<void> TaskRunner::run_waiting_jobs() {
  auto waiting = AsyncTaskTable::select_by_status(ctx_.db, JOB_WAITING);
  if (!waiting) {
    log::info(TARGET, "get init async task info empty");
    return {};
  }
  for (const AsyncTaskInfo& job : *waiting) {
    auto pending = upload_pending(job);
    if (!pending) return pending.error();
    if (*pending) continue;
    auto outcome = execute_one_task(job);
    const std::uint8_t tries = job.try_times.value_or(0);
    // If this write fails, a started job stays marked running and the overdue check finds it in a
    // later pass.
    auto recorded = outcome ? AsyncTaskTable::update_status(ctx_.db, job, JOB_DONE, REMARK_OK, tries, *hooks_.clock)
                            : AsyncTaskTable::update_status(ctx_.db, job, JOB_FAILED, outcome.error().key(), tries,
                                                            *hooks_.clock);
    if (!recorded) return recorded;
  }
  return {};
}

Result<bool> TaskRunner::upload_pending(const AsyncTaskInfo& job) {
  // A picture job without a usable file id is not pending: it goes on to execute_one_task and
  // fails there instead of waiting for ever.
  if (job.task_type.value_or(0) != TASK_TYPE_PICTURE || !job.data || !is_valid_id(job.data->file_id))
    return false;
  auto file = gfile::FileInfoTable::select_by_id(ctx_.db, *job.data->file_id);
  if (!file) return file.error();
  // A missing file row means not pending, so picture_job decides the outcome; a null status counts
  // as still uploading.
  return *file && (*file)->status.value_or(FILE_STATUS_INIT) == FILE_STATUS_INIT;
}

Result<void> TaskRunner::execute_one_task(const AsyncTaskInfo& job) {
  if (job.task_type.value_or(0) != TASK_TYPE_PICTURE) return {};
  // The row is marked running before the work starts, so a job cut off by a crash is found by
  // requeue_overdue_jobs.
  const std::string id = job.id.value_or("");
  // The try count travels with the job, so that the overrun rule sees how often it was retried.
  if (auto marked = AsyncTaskTable::update_status(ctx_.db, job, JOB_RUNNING, "", job.try_times.value_or(0),
                                                  *hooks_.clock);
      !marked) {
    log::error(TARGET, "update task {} error {}", id, marked.error().debug());
    return marked;
  }
  Result<void> ran = AppError(AppErrorKind::InvalidParameter);
  if (job.data && is_valid_id(job.data->file_id)) ran = hooks_.picture_job(*job.data->file_id);
  if (!ran) log::error(TARGET, "execute task {} error {}", id, ran.error().debug());
  return ran;
}

Result<void> TaskRunner::clean_expired_files() {
  auto now = gfile::now_millis(*hooks_.clock);
  if (!now) return now.error();
  // Clamped at 0 because the subtraction is unsigned: a clock at 1,296,000,500 gives cutoff 500,
  // and one at 1,000 gives 0 instead of wrapping.
  const std::uint64_t cutoff = *now > TRASH_AGE_LIMIT_MS ? *now - TRASH_AGE_LIMIT_MS : 0;
  std::optional<serial::FileToDelete> after;
  while (true) {
    auto page = gfile::FileToDeleteTable::select_expired(ctx_.db, cutoff, after, EXPIRY_PAGE);
    if (!page) return page.error();
    std::vector<std::string> gone;
    for (const gfile::ExpiredEntry& expired : *page) {
      if (expire_entry(expired)) gone.push_back(expired.entry.id.value_or(""));
    }
    if (auto removed = gfile::FileToDeleteTable::delete_by_ids(ctx_.db, gone); !removed) return removed.error();
    if (page->size() < EXPIRY_PAGE) return {};
    // The cursor passes the whole page, kept entries included, so an entry that fails to expire
    // cannot hold the loop; 2,500 entries come as pages of 1,000, 1,000 and 500.
    after = page->back().entry;
  }
}

bool TaskRunner::expire_entry(const gfile::ExpiredEntry& expired) {
  const std::string file_id = expired.entry.file_id.value_or("");
  if (!is_valid_id(expired.entry.file_id)) {
    log::error(SERVICE_TARGET, "clean expired file {} error: {}", file_id,
               AppError(AppErrorKind::InvalidParameter).key());
    return false;
  }
  // Nothing is left to delete, so the entry may go. This also clears entries left by an
  // interruption between a file's deletion and delete_by_ids.
  if (!expired.file_exists) return true;
  // A file that left the trash by another road (restored) is not this entry's to delete.
  if (expired.file_status != FILE_STATUS_DELETED) return false;
  if (auto deleted = hooks_.delete_file_complete(file_id); !deleted) {
    log::error(SERVICE_TARGET, "clean expired file {} error: {}", file_id, deleted.error().key());
    return false;
  }
  return true;
}

}  // namespace orvel_depot_lib::schedule
