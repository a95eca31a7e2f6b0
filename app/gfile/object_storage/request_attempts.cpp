/*
 * Decides whether a store request that failed gets another attempt, logs the failure and waits
 * before the next one. with_store_attempts calls these in that order, passing the failed attempt's
 * number to the log and the next one to the pause. Threads share only the replaceable pause wait,
 * which is read and swapped under one mutex.
 */
#include "app/gfile/object_storage/request_attempts.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "platform/http/http_client.h"
#include "platform/log/log.h"
#include "platform/runtime/stop_signal.h"

namespace orvel_depot_lib::gfile {
namespace {

// A stop of the program wakes a pause at once; a stop of one transfer is a question to ask, so the
// pause asks it this often.
constexpr std::chrono::milliseconds STOP_LOOK{20};

std::mutex pause_wait_mutex;
PauseWait& installed_pause_wait() {
  static PauseWait* wait = new PauseWait();  // never destroyed: detached workers may pause while statics go
  return *wait;
}

}  // namespace

bool is_failed_exchange(const AppError& error) {
  return error.is(AppErrorKind::ReqwestError) && !http::stop_requested();
}

void log_failed_attempt(std::string_view target, std::string_view operation, int attempt_no, const AppError& error) {
  const ErrorSource* cause = error.source();
  // Numbers count from 0, so attempt_no 2 gives 3 >= 3 and is logged as an error, "attempt 3 of
  // 3".
  const bool last = attempt_no + 1 >= STORE_ATTEMPTS;
  log::at(last ? log::Level::Error : log::Level::Warn, target, "{} attempt {} of {} failed: {}", operation,
          attempt_no + 1, STORE_ATTEMPTS, cause != nullptr ? cause->text : std::string(error.name()));
}

bool wait_unless_stopped(std::chrono::milliseconds pause) {
  const auto until = std::chrono::steady_clock::now() + pause;
  for (;;) {
    if (http::stop_requested()) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) return true;
    // Sleeps in short slices so that a transfer's stop is noticed: a 50 ms pause takes about 20,
    // 20 and 10 ms.
    runtime::process_stop().sleep_for(std::min(left, STOP_LOOK));
  }
}

PauseWait replace_pause_wait(PauseWait wait) {
  std::lock_guard lock(pause_wait_mutex);
  return std::exchange(installed_pause_wait(), std::move(wait));
}

bool pause_before_attempt(int attempt_no) {
  const auto pause = ATTEMPT_PAUSES[static_cast<std::size_t>(std::clamp(attempt_no, 0, STORE_ATTEMPTS - 1))];
  PauseWait wait;
  {
    // Copied under the lock but called outside it; otherwise one thread's pause would block other
    // pauses and replace_pause_wait.
    std::lock_guard lock(pause_wait_mutex);
    wait = installed_pause_wait();
  }
  const bool passed = wait ? wait(pause) : wait_unless_stopped(pause);
  return passed && !http::stop_requested();
}

}  // namespace orvel_depot_lib::gfile
