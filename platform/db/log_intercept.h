// LogIntercept: the statement log. Writes every statement with its arguments before it runs, and its
// outcome after, at one chosen level, target "orvel_depot_lib::db". Byte lists and redacted values are
// written as "<redacted n bytes>" (args_log_json). Stateless apart from its level; thread-safe.
#pragma once

#include "platform/db/interceptor.h"
#include "platform/log/log.h"

namespace orvel_depot_lib::db {

class LogIntercept : public Interceptor {
 public:
  explicit LogIntercept(log::Level level = log::Level::Debug) : level_(level) {}

  std::string_view name() const override { return "orvel_depot_lib::db::LogIntercept"; }
  DbResult<bool> before(const StatementContext& ctx, std::string& sql, DbArray& args) override;
  bool after(const StatementContext& ctx, const std::string& sql, const DbArray& args,
             StatementResult& result) override;

 private:
  log::Level level_;
};

}  // namespace orvel_depot_lib::db
