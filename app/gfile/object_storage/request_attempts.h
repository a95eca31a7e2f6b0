// How store requests are sent again after a failed exchange.
//
// A request to the store can fail without any answer: a kept connection that the store closed while it
// was idle (it restarted, or timed the connection out), a reset, a time-out. Such a failure says nothing
// about the request itself, so every store request of the transfers (chunk PUT, chunk and thumbnail
// GET, object DELETE) is made again, up to STORE_ATTEMPTS attempts in all, each attempt presigned or
// signed afresh and on a fresh exchange. Every failed exchange is logged once with its cause. A
// request cut off because the program shuts down is not made again. Thread-safe; stateless.
#pragma once

#include <string_view>

#include "app/error.h"

namespace orvel_depot_lib::gfile {

// Attempts of one store request, whatever made the earlier ones fail.
inline constexpr int STORE_ATTEMPTS = 3;

// Whether `error`, which ended an exchange with the store, is a failed exchange that a new attempt may
// mend: the HTTP client's failure (ReqwestError) while the program is not shutting down.
bool is_failed_exchange(const AppError& error);

// Logs the failure of attempt `attempt_no` (0, 1, …) of `operation` under `target`, with the cause the
// HTTP client gave: "<operation> attempt <n> of <STORE_ATTEMPTS> failed: <cause>", WARN when another
// attempt follows and ERROR for the last.
void log_failed_attempt(std::string_view target, std::string_view operation, int attempt_no, const AppError& error);

// Runs `attempt` (a callable returning a Result) until it succeeds, fails other than by a failed
// exchange, or has run STORE_ATTEMPTS times; logs each failed exchange. The last attempt's result.
template <class Attempt>
auto with_store_attempts(std::string_view target, std::string_view operation, Attempt&& attempt) {
  for (int attempt_no = 0;; ++attempt_no) {
    auto result = attempt();
    if (result || !is_failed_exchange(result.error())) return result;
    log_failed_attempt(target, operation, attempt_no, result.error());
    if (attempt_no + 1 == STORE_ATTEMPTS) return result;
  }
}

}  // namespace orvel_depot_lib::gfile
