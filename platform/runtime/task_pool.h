// TaskPool: a fixed set of threads that run submitted tasks in submission order.
//
// Blocking work (SQLite, LMDB, curl) that must not hold a request thread goes here. A task that throws
// is caught and logged, so one faulty task never ends a pool thread. The destructor lets queued tasks
// finish, then joins. Thread-safe: spawn() may be called from any thread, tasks included.
//
// background_pool() is the process-wide pool for short-lived background tasks.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

#include "platform/runtime/channel.h"

namespace orvel_depot_lib::runtime {

class TaskPool {
 public:
  explicit TaskPool(std::size_t threads);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues a task; false when the pool is shutting down.
  bool spawn(std::function<void()> task);

 private:
  void run_tasks();

  Channel<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
};

// The shared pool for background tasks (one thread per core, at least two). Never destroyed, so tasks
// still queued at exit do not run into destroyed state.
TaskPool& background_pool();

}  // namespace orvel_depot_lib::runtime
