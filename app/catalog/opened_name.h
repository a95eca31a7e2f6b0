// opened_name(x): the SQL function that opens a sealed byte column inside a statement, so that the
// catalog can filter (LIKE) and order on opened names in SQL.
//
// For a stored "[b0,b1,...]" text it returns the opened bytes as TEXT; when the value does not open or
// the key is locked it returns the stored bytes, as a plain read hands such a value back as stored.
// Any other text (not the byte-list form) comes back unchanged. The keyed cipher is the context's
// cached column cipher, which also remembers the names it opened (column_cipher.h). Thread-safe.
#pragma once

#include <memory>
#include <string_view>

#include "app/catalog/column_cipher.h"
#include "app/catalog/context.h"
#include "platform/db/sql_function.h"

namespace orvel_depot_lib::opened_name {

inline constexpr std::string_view FUNCTION_NAME = "opened_name";
// The opened name column of file_info as SQL, an absent name as "" (as the rows read back give it).
inline constexpr std::string_view OPENED_NAME_SQL = "coalesce(opened_name(name),'')";

// The same function for reads of the whole catalog: what it opens is not remembered, which would only
// push out the names that listings ask for again and make parallel readers take turns on the memory.
inline constexpr std::string_view BULK_FUNCTION_NAME = "opened_name_bulk";
inline constexpr std::string_view BULK_OPENED_NAME_SQL = "coalesce(opened_name_bulk(name),'')";

// While it lives, opened_name_bulk on this thread opens with `cipher` (kept alive by the scope) as long
// as the key generation is still the cipher's, instead of asking the context's cache for every row: the
// cache hands its cipher out under one lock, on which parallel whole-catalog readers and every other
// statement that opens names would otherwise take turns row by row. One scope per thread at a time.
class BulkCipherScope {
 public:
  explicit BulkCipherScope(std::shared_ptr<const column_cipher::ColumnCipher> cipher);
  ~BulkCipherScope();
  BulkCipherScope(const BulkCipherScope&) = delete;
  BulkCipherScope& operator=(const BulkCipherScope&) = delete;

 private:
  std::shared_ptr<const column_cipher::ColumnCipher> cipher_;
};

// The functions bound to `ctx`, which must outlive every connection that knows them.
db::SqlFunction opened_name_function(const AppContext& ctx);
db::SqlFunction bulk_opened_name_function(const AppContext& ctx);

}  // namespace orvel_depot_lib::opened_name
