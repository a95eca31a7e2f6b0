/*
 * Runs one sync pass under a process-wide lock. Two checks come first, the main key and then the
 * sync address, and either can end the pass before a table is touched. After them the tables are
 * stepped by index, and the caller's log record carries the last reported trouble from pass to
 * pass.
 */
#include "app/sync/sync_pass.h"

#include <mutex>

#include "app/catalog/key_custody.h"
#include "app/settings/sync_config.h"
#include "app/sync/sync_steps.h"
#include "app/sync/sync_tables.h"
#include "app/sync/sync_url.h"
#include "platform/log/log.h"
#include "platform/runtime/stop_signal.h"

namespace orvel_depot_lib::sync {
namespace {

// The static is built once, on first use, and shared by every caller.
std::mutex& pass_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Logs the configuration trouble when it differs from the one last reported.
void report_url_error(SyncPassLog& pass_log, const AppError& error) {
  std::string text = error.debug();
  if (pass_log.reported == text) return;
  const log::Level level = error.is(AppErrorKind::SyncConfigNotExistsError) ? log::Level::Info : log::Level::Error;
  log::write(level, SYNC_TARGET, "get sync service url error " + text);
  pass_log.reported = std::move(text);
}

}  // namespace

Result<void> sync_data(AppContext& ctx, SyncPassLog& pass_log) {
  const std::lock_guard one_pass(pass_mutex());
  if (is_main_secret_key_missing(ctx)) return {};
  // Only a test that a usable configuration exists: every request reads it afresh.
  if (auto url = get_sync_service_url([&ctx] { return settings::get_sync_config(ctx); }); !url) {
    report_url_error(pass_log, url.error());
    return {};
  }
  // Forgetting the old trouble lets it be logged again if it returns: the same error before and
  // after a usable pass gives two log lines.
  pass_log.reported.reset();
  for (std::size_t table = 0; table < SYNC_TABLE_COUNT; ++table) {
    if (runtime::process_stop().stop_requested()) break;
    // A failed step is logged and the loop goes on, so one table's failure does not hold back
    // those after it.
    if (auto stepped = sync_table_step(ctx, table); !stepped) {
      log::write(log::Level::Error, SYNC_TARGET, std::string(SYNC_TABLES[table].step_failed) + stepped.error().debug());
    }
  }
  return {};
}

}  // namespace orvel_depot_lib::sync
