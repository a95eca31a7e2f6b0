// StatementRecorder: an interceptor that records the text and arguments of every statement that
// reaches it, and can refuse the statements whose text begins with a chosen prefix. Thread-safe.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/db/interceptor.h"

namespace orvel_depot_lib::testing {

class StatementRecorder : public db::Interceptor {
 public:
  struct Seen {
    std::string sql;
    db::DbArray args;
  };

  std::string refuse_prefix;  // set before use
  std::string refusal = "disk I/O error";

  std::string_view name() const override { return "StatementRecorder"; }
  db::DbResult<bool> before(const db::StatementContext&, std::string& sql, db::DbArray& args) override {
    std::lock_guard lock(mu_);
    seen_.push_back({sql, args});
    if (!refuse_prefix.empty() && sql.rfind(refuse_prefix, 0) == 0) return db::DbError(refusal);
    return true;
  }
  bool after(const db::StatementContext&, const std::string&, const db::DbArray&, db::StatementResult&) override {
    return true;
  }
  std::vector<Seen> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }
  // The texts seen that begin with `prefix`, in order.
  std::vector<std::string> texts_starting(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& s : seen()) {
      if (s.sql.rfind(prefix, 0) == 0) out.push_back(s.sql);
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Seen> seen_;
};

}  // namespace orvel_depot_lib::testing
