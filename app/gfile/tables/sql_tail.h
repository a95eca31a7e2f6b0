// SqlTail: the ordering and paging text that ends the row form of a paged read.
//
// A tail is made only of fixed texts of this program and decimal numbers, never of outside input, so
// appending it verbatim cannot change a statement's meaning. Page arithmetic saturates at the 64-bit
// range, and a page size that is not positive gives "limit 0", an empty page. Plain value; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/db/query.h"

namespace orvel_depot_lib::gfile {

// A statement fragment fixed at compile time (a string literal).
struct SqlFragment {
  consteval SqlFragment(const char* literal) : text(literal) {}  // NOLINT: implicit from literals
  std::string_view text;
};

class SqlTail {
 public:
  // No ordering and no limit.
  SqlTail() = default;

  // prefix + "limit " + page size + " offset " + offset: "limit 10 offset 0" for prefix "", or
  // "order by mtime desc limit 20 offset 40" for prefix "order by mtime desc ".
  static SqlTail page(SqlFragment prefix, const db::PageRequest& request);
  // The listing order of `order_type` (" order by mtime desc", ...) + " limit " + size + " offset " +
  // offset. Only orders 2 to 5 are SQL orders; every other type, the name orders included (names are
  // sealed in the catalog, so SQL cannot order them), gives newest first, order 3.
  static SqlTail ordered_page(std::uint8_t order_type, const db::PageRequest& request);
  // " limit " + rows: the sync push's " limit 50".
  static SqlTail limit(std::int64_t rows);

  const std::string& text() const { return text_; }
  // The row limit the tail sets, when it sets one.
  std::optional<std::int64_t> row_limit() const { return limit_; }

 private:
  SqlTail(std::string text, std::optional<std::int64_t> limit) : text_(std::move(text)), limit_(limit) {}

  std::string text_;
  std::optional<std::int64_t> limit_;
};

}  // namespace orvel_depot_lib::gfile
