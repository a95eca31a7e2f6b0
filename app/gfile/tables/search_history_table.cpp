#include "app/gfile/tables/search_history_table.h"

#include "app/gfile/tables/column_values.h"
#include "platform/log/log.h"

namespace orvel_depot_lib::gfile {
namespace {
constexpr std::string_view LOG_TARGET = "orvel_depot_lib::gfile";
}  // namespace

Result<SearchHistory> new_search_history(Bytes search_for, const RowClock& clock) {
  auto stamp = new_row_stamp(clock);
  if (!stamp) return stamp.error();
  SearchHistory row;
  row.id = std::move(stamp->id);
  row.search_for = std::move(search_for);
  row.ctime = stamp->millis;
  return row;
}

Result<PagedResult<SearchHistory>> SearchHistoryTable::select_recent(db::Executor& ex, const AppContext& ctx,
                                                                     const db::PageRequest& request) {
  // Equal words are stored as equal sealed bytes, so DISTINCT folds them before they are opened. The
  // upper-case SELECT keeps the column cipher away from the result; each word is opened here instead.
  auto words = select_rows<SearchHistory>(
      ex, "SELECT DISTINCT search_for from search_history order by ctime desc limit 10");
  if (!words) return words.error();
  for (auto& word : *words) {
    if (!word.search_for) continue;
    auto opened = open_column_value(ctx, *word.search_for);
    if (opened) {
      word.search_for = std::move(*opened);
    } else {
      log::error(LOG_TARGET, "decrypt bytes failed {}", opened.error().debug());
    }
  }
  // The history is never counted: its statement, read as a count, yields words rather than a number.
  auto page = page_shell<SearchHistory>(request);
  page.total = 0;
  page.records = std::move(*words);
  return page;
}

}  // namespace orvel_depot_lib::gfile
