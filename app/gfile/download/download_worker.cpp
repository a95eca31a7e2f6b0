#include "app/gfile/download/download_worker.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/gfile/download/download_file.h"
#include "app/gfile/tables/download_task_table.h"
#include "platform/log/log.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/stop_signal.h"

namespace orvel_depot_lib::gfile {
namespace {

constexpr std::chrono::milliseconds STOP_POLL{250};

using Flag = std::shared_ptr<std::atomic<bool>>;

// Runs the task's download under `cancelled` and records its outcome, unless `stopping` says the
// download ended because its workers are going away: then the row stays as it is.
void run_task(AppContext& ctx, const std::string& task_id, const std::atomic<bool>* cancelled,
              const std::atomic<bool>& stopping) {
  auto row = FileDownloadTaskTable::select_by_id(ctx.db, task_id);
  if (!row || !*row) return;
  const FileDownloadTask& task = **row;
  auto dst_path = dst_path_string(task);
  if (!dst_path) return;
  if (!task.file_id) {
    (void)FileDownloadTaskTable::update_status(ctx.db, task, TASK_FAILED, AppError(AppErrorKind::InvalidParameter).key());
    return;
  }
  const Result<void> outcome = download_file(ctx, task_id, *task.file_id, *dst_path, std::nullopt, cancelled);
  if (outcome) {
    (void)FileDownloadTaskTable::update_status(ctx.db, task, TASK_DONE);
  } else if (!stopping.load() && !runtime::process_stop().stop_requested()) {
    (void)FileDownloadTaskTable::update_status(ctx.db, task, TASK_FAILED, outcome.error().key());
  }
}

class DownloadQueue : public ContextService::Base {
 public:
  explicit DownloadQueue(AppContext& ctx) : ctx_(ctx) {
    for (std::size_t i = 0; i < DOWNLOAD_WORKERS; ++i) threads_.emplace_back([this] { work(); });
  }
  ~DownloadQueue() override {
    {
      std::lock_guard lock(mutex_);
      stopping_.store(true);
      for (auto& [id, flag] : running_) flag->store(true);
    }
    tasks_.close();
    for (auto& t : threads_) t.join();
  }

  void send(std::string task_id) { (void)tasks_.send(std::move(task_id)); }

  void cancel(std::string_view task_id) {
    std::lock_guard lock(mutex_);
    if (auto it = running_.find(task_id); it != running_.end()) it->second->store(true);
  }

 private:
  void work() {
    while (!runtime::process_stop().stop_requested()) {
      auto id = tasks_.recv_for(STOP_POLL);
      if (!id) {
        if (tasks_.is_closed()) return;
        continue;
      }
      const Flag cancelled = enter(*id);
      if (!cancelled) return;
      run_task(ctx_, *id, cancelled.get(), stopping_);
      leave(*id);
    }
  }
  // The task's cancel flag, or none when the queue is stopping (the task is not started).
  Flag enter(const std::string& task_id) {
    std::lock_guard lock(mutex_);
    if (stopping_.load()) return nullptr;
    auto flag = std::make_shared<std::atomic<bool>>(false);
    running_[task_id] = flag;
    return flag;
  }
  void leave(const std::string& task_id) {
    std::lock_guard lock(mutex_);
    running_.erase(task_id);
  }

  AppContext& ctx_;
  runtime::Channel<std::string> tasks_;
  std::mutex mutex_;
  std::atomic<bool> stopping_{false};
  std::map<std::string, Flag, std::less<>> running_;
  std::vector<std::thread> threads_;  // last: the workers start once everything above is made
};

DownloadQueue& queue_of(AppContext& ctx) {
  return ctx.download_workers.get_or_make<DownloadQueue>([&ctx] { return std::make_unique<DownloadQueue>(ctx); });
}

}  // namespace

void send_download_task(AppContext& ctx, std::string task_id) {
  if (runtime::process_stop().stop_requested()) return;
  queue_of(ctx).send(std::move(task_id));
}

void cancel_download(AppContext& ctx, std::string_view task_id) {
  ctx.download_workers.if_present<DownloadQueue>([&](DownloadQueue& queue) { queue.cancel(task_id); });
}

void stop_download_workers(AppContext& ctx) { ctx.download_workers.reset(); }

void run_download_task(AppContext& ctx, const std::string& task_id) {
  const std::atomic<bool> never{false};
  run_task(ctx, task_id, nullptr, never);
}

}  // namespace orvel_depot_lib::gfile
