// How store requests are sent again after a failed exchange.
//
// A request to the store can fail without any answer: a kept connection that the store closed while it
// was idle (it restarted, or timed the connection out), a reset, a time-out. Such a failure says nothing
// about the request itself, so every store request of the transfers (chunk PUT, chunk and thumbnail
// GET, object DELETE) is made again, up to STORE_ATTEMPTS attempts in all, each attempt presigned or
// signed afresh and on a fresh exchange. Every failed exchange is logged once with its cause. A store
// that restarts takes a moment to listen again, so the attempt after a failed exchange waits first
// (ATTEMPT_PAUSES); a refusal is answered at once and is tried again without a pause. A request cut off
// because the program shuts down or its transfer was told to stop (http::stop_requested()) is not made
// again, and a stop ends a pause at once. Thread-safe; stateless but for the replaceable pause wait.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <string_view>

#include "app/error.h"

namespace orvel_depot_lib::gfile {

// Attempts of one store request, whatever made the earlier ones fail.
inline constexpr int STORE_ATTEMPTS = 3;

// The pause before each attempt that follows a failed exchange, by attempt number (0, 1, …): none
// before the first, then 1 s, and 4 s before the last, so that the attempts outlast a store's restart.
inline constexpr std::array<std::chrono::milliseconds, STORE_ATTEMPTS> ATTEMPT_PAUSES{
    std::chrono::milliseconds(0), std::chrono::seconds(1), std::chrono::seconds(4)};

// Whether `error`, which ended an exchange with the store, is a failed exchange that a new attempt may
// mend: the HTTP client's failure (ReqwestError) while the calling thread's exchanges are not to stop.
bool is_failed_exchange(const AppError& error);

// Logs the failure of attempt `attempt_no` (0, 1, …) of `operation` under `target`, with the cause the
// HTTP client gave: "<operation> attempt <n> of <STORE_ATTEMPTS> failed: <cause>", WARN when another
// attempt follows and ERROR for the last.
void log_failed_attempt(std::string_view target, std::string_view operation, int attempt_no, const AppError& error);

// Waits out ATTEMPT_PAUSES[attempt_no] before attempt `attempt_no` that follows a failed exchange; false
// when the calling thread's exchanges were told to stop before or during the wait (it then ends at
// once), so that no attempt starts.
bool pause_before_attempt(int attempt_no);

// How a pause is waited out: true when it passed, false when a stop ended it. The clock's own,
// wait_unless_stopped, unless one is put in its place.
using PauseWait = std::function<bool(std::chrono::milliseconds pause)>;
// Sleeps `pause`, or less: it ends at once when the calling thread's exchanges are told to stop.
bool wait_unless_stopped(std::chrono::milliseconds pause);
// Makes `wait` wait out every later pause of the process (an empty one puts the clock back), so that a
// test can see the pauses, or hold the program inside one; returns the one it replaces.
PauseWait replace_pause_wait(PauseWait wait);

// Runs `attempt` (a callable returning a Result) until it succeeds, fails other than by a failed
// exchange, or has run STORE_ATTEMPTS times; logs each failed exchange and pauses before the attempt
// after it. The last attempt's result.
template <class Attempt>
auto with_store_attempts(std::string_view target, std::string_view operation, Attempt&& attempt) {
  for (int attempt_no = 0;; ++attempt_no) {
    auto result = attempt();
    if (result || !is_failed_exchange(result.error())) return result;
    log_failed_attempt(target, operation, attempt_no, result.error());
    if (attempt_no + 1 == STORE_ATTEMPTS || !pause_before_attempt(attempt_no + 1)) return result;
  }
}

}  // namespace orvel_depot_lib::gfile
