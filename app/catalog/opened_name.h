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

// The function bound to `ctx`, which must outlive every connection that knows it.
db::SqlFunction opened_name_function(const AppContext& ctx);

}  // namespace orvel_depot_lib::opened_name
