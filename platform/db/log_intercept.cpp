#include "platform/db/log_intercept.h"

#include "platform/db/value_text.h"

namespace orvel_depot_lib::db {
namespace {
constexpr std::string_view TARGET = "orvel_depot_lib::db";
}

DbResult<bool> LogIntercept::before(const StatementContext&, std::string& sql, DbArray& args) {
  log::write(level_, TARGET, "exec: " + sql + " | args: " + args_log_json(args));
  return true;
}

bool LogIntercept::after(const StatementContext&, const std::string&, const DbArray&, StatementResult& result) {
  std::string line;
  if (const auto* exec = std::get_if<0>(&result)) {
    line = *exec ? "rows_affected: " + std::to_string((*exec)->rows_affected) : "error: " + exec->error().message;
  } else {
    const auto& rows = std::get<1>(result);
    line = rows ? "rows: " + std::to_string(rows->size()) : "error: " + rows.error().message;
  }
  log::write(level_, TARGET, line);
  return true;
}

}  // namespace orvel_depot_lib::db
