#include "app/gfile/object_storage/request_attempts.h"

#include <string>

#include "platform/log/log.h"
#include "platform/runtime/stop_signal.h"

namespace orvel_depot_lib::gfile {

bool is_failed_exchange(const AppError& error) {
  return error.is(AppErrorKind::ReqwestError) && !runtime::process_stop().stop_requested();
}

void log_failed_attempt(std::string_view target, std::string_view operation, int attempt_no, const AppError& error) {
  const ErrorSource* cause = error.source();
  const bool last = attempt_no + 1 >= STORE_ATTEMPTS;
  log::at(last ? log::Level::Error : log::Level::Warn, target, "{} attempt {} of {} failed: {}", operation,
          attempt_no + 1, STORE_ATTEMPTS, cause != nullptr ? cause->text : std::string(error.name()));
}

}  // namespace orvel_depot_lib::gfile
