// SqlFunction: an application scalar function of one argument that every pooled connection of a
// Database knows by name, so that statements can filter and order on values SQL cannot compute itself.
//
// A TextFunction is called from any number of connections (threads) at once and must be thread-safe.
// It is registered as deterministic: within one statement the same argument gives the same result.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace orvel_depot_lib::db {

class TextFunction {
 public:
  virtual ~TextFunction() = default;
  // The result for a TEXT (or BLOB) argument, written into `out` (handed over empty; the caller
  // reuses it between calls, so a row costs no allocation); false gives SQL NULL. A NULL argument
  // gives NULL without a call.
  virtual bool call(std::string_view arg, std::string& out) const = 0;
};

struct SqlFunction {
  std::string name;
  std::shared_ptr<const TextFunction> fn;
};

}  // namespace orvel_depot_lib::db
