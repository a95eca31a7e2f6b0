#include "platform/runtime/task_pool.h"

#include <algorithm>
#include <exception>

#include "platform/log/log.h"

namespace orvel_depot_lib::runtime {

TaskPool::TaskPool(std::size_t threads) {
  threads = std::max<std::size_t>(threads, 1);
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run_tasks(); });
}

TaskPool::~TaskPool() {
  tasks_.close();
  for (auto& thread : threads_) thread.join();
}

bool TaskPool::spawn(std::function<void()> task) { return tasks_.send(std::move(task)); }

void TaskPool::run_tasks() {
  while (auto task = tasks_.recv()) {
    // A background task has no caller to hand an exception to; it must not take the thread with it.
    try {
      (*task)();
    } catch (const std::exception& e) {
      log::error("orvel_depot_lib::runtime", "background task failed {}", e.what());
    } catch (...) {
      log::error("orvel_depot_lib::runtime", "background task failed unknown exception");
    }
  }
}

TaskPool& background_pool() {
  static TaskPool* pool = new TaskPool(std::max(2u, std::thread::hardware_concurrency()));
  return *pool;
}

}  // namespace orvel_depot_lib::runtime
