// The catalog's SQL executor as the sync bookkeeping uses it: one statement per call, "?" placeholders.
//
// Stand-in interface until the shared database layer lands; its implementation decides the threading
// (the catalog's executor takes a pooled connection per call).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"
#include "platform/db/value.h"

namespace orvel_depot_lib::sync {

class SqlExecutor {
 public:
  virtual ~SqlExecutor() = default;
  // Runs an insert, update or delete; the count of changed rows, or the database's error text.
  virtual Expected<std::uint64_t, std::string> execute(std::string_view sql, const db::DbArray& args) = 0;
  // Runs a select; the rows as ordered maps from column name to value, or the database's error text.
  virtual Expected<std::vector<db::DbMap>, std::string> query(std::string_view sql, const db::DbArray& args) = 0;
};

}  // namespace orvel_depot_lib::sync
