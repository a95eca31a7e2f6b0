#include "app/gfile/download/download_worker.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/gfile/download/download_file.h"
#include "app/gfile/download/fetched_ahead.h"
#include "app/gfile/download/head_start.h"
#include "app/gfile/tables/download_task_table.h"
#include "platform/log/log.h"
#include "platform/runtime/stop_signal.h"

namespace orvel_depot_lib::gfile {
namespace {

constexpr std::chrono::milliseconds STOP_POLL{250};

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

// One queued task, from its send until it has ended (run, removed, or left by stopping workers).
struct QueuedTask {
  explicit QueuedTask(std::string task_id) : id(std::move(task_id)) {}
  const std::string id;
  std::atomic<bool> cancelled{false};
  // The rest is the queue's, under its mutex.
  bool taken = false;  // a worker runs it
  bool ended = false;
  std::uint64_t next_ahead = 0;                  // its next chunk to fetch ahead
  std::uint64_t ahead_end = HEAD_START_CHUNKS;   // lowered once its file turns out to have fewer
  std::size_t buffers = 0;                       // chunk buffers kept for it while it is queued
};
using Task = std::shared_ptr<QueuedTask>;

class DownloadQueue : public ContextService::Base {
 public:
  explicit DownloadQueue(AppContext& ctx) : ctx_(ctx) {
    for (std::size_t i = 0; i < DOWNLOAD_WORKERS; ++i) threads_.emplace_back([this] { work(); });
    for (std::size_t i = 0; i < HEAD_START_FETCHES; ++i) threads_.emplace_back([this] { fetch_ahead_loop(); });
  }
  ~DownloadQueue() override {
    {
      std::lock_guard lock(mutex_);
      stopping_.store(true);
      for (const auto& task : queued_) task->cancelled.store(true);
      for (const auto& task : running_) task->cancelled.store(true);
    }
    changed_.notify_all();
    for (auto& t : threads_) t.join();
    // What was fetched ahead for tasks no worker took stays only in their chunk files.
    for (const auto& task : queued_) fetched_ahead().drop(task.get());
  }

  void send(std::string task_id) {
    {
      std::lock_guard lock(mutex_);
      queued_.push_back(std::make_shared<QueuedTask>(std::move(task_id)));
    }
    changed_.notify_all();
  }

  // A removed task does not run; a running one stops, and so does its head start.
  void cancel(std::string_view task_id) {
    {
      std::lock_guard lock(mutex_);
      for (const auto& task : running_) {
        if (task->id == task_id) task->cancelled.store(true);
      }
      std::erase_if(queued_, [&](const Task& task) {
        if (task->id != task_id) return false;
        task->cancelled.store(true);
        end(task);
        return true;
      });
    }
    changed_.notify_all();
  }

 private:
  void work() {
    while (const Task task = take()) {
      run_task(ctx_, task->id, &task->cancelled, stopping_);
      {
        std::lock_guard lock(mutex_);
        std::erase(running_, task);
        end(task);
      }
      changed_.notify_all();
    }
  }
  // The next task in the order sent; none once the workers are to end.
  Task take() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (stopping_.load() || runtime::process_stop().stop_requested()) return nullptr;
      if (!queued_.empty()) {
        Task task = std::move(queued_.front());
        queued_.pop_front();
        task->taken = true;
        // Its download takes what was fetched ahead for it among its first chunks: those buffers are the
        // download's from now on, bounded with its own, and free the head starts' count.
        head_start_buffers_ -= task->buffers;
        task->buffers = 0;
        running_.push_back(task);
        changed_.notify_all();
        return task;
      }
      changed_.wait_for(lock, STOP_POLL);
    }
  }
  // The task has ended or is removed: what was kept for it and not taken goes, and so do its buffers
  // from the count. Under the mutex.
  void end(const Task& task) {
    task->ended = true;
    fetched_ahead().drop(task.get());
    head_start_buffers_ -= task->buffers;
    task->buffers = 0;
  }

  // Head starts: the first chunks of the queued tasks, earliest sent first, while fewer than
  // HEAD_START_BUFFERS chunk buffers are held for tasks no worker has taken yet.
  void fetch_ahead_loop() {
    AlignedBuffer staging;
    for (;;) {
      const auto [task, index] = next_ahead(staging);
      if (!task) return;
      if (!fetch_one_ahead(task, index, staging)) {
        std::lock_guard lock(mutex_);
        --head_start_buffers_;
      }
      changed_.notify_all();
    }
  }
  // Fetches chunk `index` of `task` ahead; whether it was kept (its buffer then counts for the task).
  bool fetch_one_ahead(const Task& task, std::uint64_t index, AlignedBuffer& staging) {
    bool kept = false;
    const AheadHooks hooks{
        .keep_going = [this, t = task.get()] {
          return !t->cancelled.load() && !stopping_.load() && !runtime::process_stop().stop_requested();
        },
        .wanted = [this, &task] {
          std::lock_guard lock(mutex_);
          return !task->taken && !task->ended;
        },
        .keep = [this, &task, &kept](AheadChunk chunk, AlignedBuffer plain) {
          std::lock_guard lock(mutex_);
          if (task->ended) return;
          fetched_ahead().keep(task.get(), std::move(chunk), std::move(plain));
          ++task->buffers;
          kept = true;
        },
    };
    const AheadOutcome outcome = fetch_ahead(ctx_, task->id, index, staging, hooks);
    if (outcome == AheadOutcome::PastEnd) {
      std::lock_guard lock(mutex_);
      task->ahead_end = std::min(task->ahead_end, index);
    }
    return kept;
  }
  // The chunk to fetch ahead next, its buffer counted; none once the queue is stopping. A thread that
  // has nothing to fetch frees its `staging` buffer while it waits: the queue lives as long as the program.
  std::pair<Task, std::uint64_t> next_ahead(AlignedBuffer& staging) {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (stopping_.load() || runtime::process_stop().stop_requested()) return {nullptr, 0};
      if (head_start_buffers_ < HEAD_START_BUFFERS) {
        for (const Task& task : queued_) {
          if (task->next_ahead >= task->ahead_end) continue;
          ++head_start_buffers_;
          return {task, task->next_ahead++};
        }
      }
      staging = AlignedBuffer();
      changed_.wait_for(lock, STOP_POLL);
    }
  }

  AppContext& ctx_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<bool> stopping_{false};
  std::deque<Task> queued_;   // sent, no worker has taken them yet
  std::vector<Task> running_;
  std::size_t head_start_buffers_ = 0;
  std::vector<std::thread> threads_;  // last: the threads start once everything above is made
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
