#include "app/gfile/download/download_worker.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "app/gfile/download/download_file.h"
#include "app/gfile/tables/download_task_table.h"
#include "platform/log/log.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/stop_signal.h"

namespace orvel_depot_lib::gfile {
namespace {

constexpr std::string_view TARGET = "orvel_depot_lib::gfile::download";
constexpr std::chrono::milliseconds STOP_POLL{250};

struct Running {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>, std::less<>> flags;
};

Running& running() {
  static Running r;
  return r;
}

std::shared_ptr<std::atomic<bool>> register_running(const std::string& task_id) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(running().mutex);
  running().flags[task_id] = flag;
  return flag;
}

void unregister_running(const std::string& task_id) {
  std::lock_guard lock(running().mutex);
  running().flags.erase(task_id);
}

void worker_loop(AppContext& ctx, runtime::Channel<std::string>& channel) {
  while (!runtime::process_stop().stop_requested()) {
    auto id = channel.recv_for(STOP_POLL);
    if (!id) continue;
    run_download_task(ctx, *id);
  }
}

// One channel and its workers per context: tests run several contexts in one process.
runtime::Channel<std::string>& channel_of(AppContext& ctx) {
  static std::mutex mutex;
  static std::map<AppContext*, std::unique_ptr<runtime::Channel<std::string>>> channels;
  std::lock_guard lock(mutex);
  auto& slot = channels[&ctx];
  if (!slot) {
    slot = std::make_unique<runtime::Channel<std::string>>();
    for (std::size_t i = 0; i < DOWNLOAD_WORKERS; ++i) {
      // Detached: they end with the process stop, and must never be joined from a static destructor.
      std::thread([&ctx, ch = slot.get()] { worker_loop(ctx, *ch); }).detach();
    }
  }
  return *slot;
}

}  // namespace

void send_download_task(AppContext& ctx, std::string task_id) { (void)channel_of(ctx).send(std::move(task_id)); }

void cancel_download(std::string_view task_id) {
  std::lock_guard lock(running().mutex);
  if (auto it = running().flags.find(task_id); it != running().flags.end()) it->second->store(true);
}

void run_download_task(AppContext& ctx, const std::string& task_id) {
  auto row = FileDownloadTaskTable::select_by_id(ctx.db, task_id);
  if (!row || !*row) return;
  const FileDownloadTask& task = **row;
  auto dst_path = dst_path_string(task);
  if (!dst_path) return;
  if (!task.file_id) {
    (void)FileDownloadTaskTable::update_status(ctx.db, task, TASK_FAILED, AppError(AppErrorKind::InvalidParameter).key());
    return;
  }
  auto cancelled = register_running(task_id);
  const Result<void> outcome = download_file(ctx, task_id, *task.file_id, *dst_path, std::nullopt, cancelled.get());
  unregister_running(task_id);
  if (outcome) {
    (void)FileDownloadTaskTable::update_status(ctx.db, task, TASK_DONE);
  } else {
    (void)FileDownloadTaskTable::update_status(ctx.db, task, TASK_FAILED, outcome.error().key());
  }
}

}  // namespace orvel_depot_lib::gfile
