// PauseRecorder: while one lives, the pauses between store attempts (request_attempts.h) are noted
// instead of waited out, so that a test sees which pauses a request took without spending them.
// Thread-safe; one at a time per process.
#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "app/gfile/object_storage/request_attempts.h"

namespace orvel_depot_lib::testing {

class PauseRecorder {
 public:
  PauseRecorder()
      : replaced_(gfile::replace_pause_wait([this](std::chrono::milliseconds pause) {
          std::lock_guard lock(mutex_);
          pauses_.push_back(pause);
          return true;
        })) {}
  ~PauseRecorder() { gfile::replace_pause_wait(std::move(replaced_)); }
  PauseRecorder(const PauseRecorder&) = delete;
  PauseRecorder& operator=(const PauseRecorder&) = delete;

  // The pauses noted since the last take, in the order they came; forgets them.
  std::vector<std::chrono::milliseconds> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(pauses_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::chrono::milliseconds> pauses_;
  gfile::PauseWait replaced_;
};

}  // namespace orvel_depot_lib::testing
