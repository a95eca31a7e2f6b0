/*
 * Formats id lists for span fields and pairs error log lines with the replies for invalid input
 * and failures.
 */
#include "app/gfile/commands/command_log.h"

#include "platform/log/log.h"

namespace orvel_depot_lib::gfile {

// The opening bracket makes the size 1, so a separator is added only from the second id on. An
// empty list gives "[]"; quotes inside ids are not escaped.
std::string list_field(const std::vector<std::string>& ids) {
  std::string out = "[";
  for (const std::string& id : ids) {
    if (out.size() > 1) out += ", ";
    out += '"';
    out += id;
    out += '"';
  }
  return out + "]";
}

ResponseResult refuse_invalid(const model::ValidationReport& report) {
  log::error(API_LOG_TARGET, "parameter validate error {}", report.debug_text());
  return ResponseResult::invalid(report);
}

ResponseResult fail_logged(std::string_view message, const AppError& error) {
  log::error(API_LOG_TARGET, "{}{}", message, error.debug());
  return ResponseResult::fail(error);
}

}  // namespace orvel_depot_lib::gfile
