/*
 * Logs a statement's text and arguments before it runs, then its row count or error text once it
 * has finished. Both hooks only read what they are given and return true, so the chain goes on.
 */
#include "platform/db/log_intercept.h"

#include "platform/db/value_text.h"

namespace orvel_depot_lib::db {
namespace {
constexpr std::string_view TARGET = "orvel_depot_lib::db";
}

DbResult<bool> LogIntercept::before(const StatementContext&, std::string& sql, DbArray& args) {
  log::at(level_, TARGET, "exec: {} | args: {}", sql, args_log_json(args));
  return true;
}

bool LogIntercept::after(const StatementContext&, const std::string&, const DbArray&, StatementResult& result) {
  // Index 0 holds an exec result; otherwise the variant holds rows.
  if (const auto* exec = std::get_if<0>(&result)) {
    if (*exec) log::at(level_, TARGET, "rows_affected: {}", (*exec)->rows_affected);
    else log::at(level_, TARGET, "error: {}", exec->error().message);
  } else if (const auto& rows = std::get<1>(result); rows) {
    log::at(level_, TARGET, "rows: {}", rows->size());
  } else {
    log::at(level_, TARGET, "error: {}", rows.error().message);
  }
  return true;
}

}  // namespace orvel_depot_lib::db
