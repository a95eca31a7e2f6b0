// The search_history table: one SearchHistory row per search the user ran (the key word sealed), its
// constructor and its two statements. Not synchronised; rows are never changed or removed.
//
// Stateless; the statements run on the executor passed in and are as thread-safe as it.
#pragma once

#include <string_view>

#include "app/catalog/context.h"
#include "app/error.h"
#include "app/gfile/tables/row_clock.h"
#include "app/gfile/tables/row_ops.h"
#include "app/serial/catalog_rows.h"
#include "core/bytes.h"

namespace orvel_depot_lib::gfile {

using serial::SearchHistory;

// A new history row for key word `search_for` (kept byte for byte, empty included): new ULID id, ctime
// one clock reading.
Result<SearchHistory> new_search_history(Bytes search_for, const RowClock& clock = system_row_clock());

struct SearchHistorySpec {
  static constexpr std::string_view NAME = "search_history";
  static constexpr ByIdLimit BY_ID = ByIdLimit::None;
};

class SearchHistoryTable : private RowOps<SearchHistory, SearchHistorySpec> {
 public:
  using RowOps::insert;
  using RowOps::insert_list;
  using RowOps::table_name;

  // The ten most recent distinct key words, opened with `ctx`'s key (a word that does not open comes
  // back as stored); records carry search_for only. The total is always 0: nothing is counted.
  static Result<PagedResult<SearchHistory>> select_recent(db::Executor& ex, const AppContext& ctx,
                                                          const db::PageRequest& request);
};

}  // namespace orvel_depot_lib::gfile
