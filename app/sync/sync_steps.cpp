/*
 * Runs one table's share of a sync pass between the catalog database and the configured server.
 * The public functions take a table index at run time; dispatch turns it into a template argument,
 * so that row type, table class and SyncData alternative are fixed together at compile time. A
 * step reads both marks, pulls, then pushes, and both directions go through exchange_with_server.
 * Nothing is remembered here: progress lives in the stored marks, so a mark may move only after
 * the server took the rows it covers.
 */
#include "app/sync/sync_steps.h"

#include <string>
#include <utility>
#include <vector>

#include "app/gfile/tables/sql_tail.h"
#include "app/settings/sync_config.h"
#include "app/sync/sync_apply.h"
#include "app/sync/sync_status.h"
#include "app/sync/sync_tables.h"
#include "platform/log/log.h"
#include "platform/log/span.h"

namespace orvel_depot_lib::sync {
namespace {

void log_failure(std::string_view text, const AppError& error) {
  log::write(log::Level::Error, SYNC_TARGET, std::string(text) + error.debug());
}

template <std::size_t I>
Result<void> push_table(AppContext& ctx, std::uint64_t mtime) {
  const SyncTableInfo& table = SYNC_TABLES[I];
  const log::Span span(SYNC_TARGET, table.push, {{"mtime", mtime}});
  auto page = SyncTableClass<I>::select_by_mtime(ctx.db, {1, SYNC_PAGE_ROWS, true}, mtime,
                                                 gfile::SqlTail::limit(SYNC_PAGE_ROWS));
  if (!page) return page.error();
  // The rows decide, not the count: the two are separate statements and may disagree.
  if (page->records.empty()) return {};
  // Ends as the last row's mtime, which relies on the select returning the oldest rows first:
  // mtimes 5, 8, 8 give 8. It must be taken before the records are moved into the request.
  std::uint64_t mark = 0;
  for (const auto& row : page->records) {
    // The select compares mtime with the mark, so every row has one; a row without would give no mark.
    if (!row.mtime) return AppError::db("a row of " + std::string(table.name) + " to push has no mtime");
    mark = *row.mtime;
  }
  const serial::SyncRequest request{.cmd = serial::SyncCmd::Sync,
                                    .data = serial::SyncData(std::in_place_index<I>, std::move(page->records))};
  const std::string send_failed = "handle_sync_req to vesk " + std::string(table.words) + " error ";
  auto sent = exchange_with_server(ctx, I, request);
  if (!sent) {
    log_failure(send_failed, sent.error());
    return {};
  }
  if (sent->refused()) {  // the server did not take the rows: they go again next pass
    log_failure(send_failed, AppError(AppErrorKind::SyncError));
    return {};
  }
  // If this write fails, the old push mark stays stored and the next pass sends the same rows
  // again.
  if (auto marked = update_mtime(ctx.db, table.name, std::nullopt, mark); !marked) {
    log_failure(table.mark_failed, marked.error());
  }
  return {};
}

template <std::size_t I>
Result<void> step_table(AppContext& ctx) {
  const SyncTableInfo& table = SYNC_TABLES[I];
  const log::Span span(SYNC_TARGET, table.step);
  auto marks = query_sync_status(ctx.db, table.name);
  if (!marks) {
    log_failure(table.marks_unread, marks.error());
    return {};
  }
  const auto [pull_mark, push_mark] = *marks;
  if constexpr (SYNC_TABLES[I].pulled) {
    // The query carries one otherwise default row, whose mtime tells the server where the last
    // pull ended.
    SyncRow<I> probe;
    probe.mtime = pull_mark;
    const serial::SyncRequest query{.cmd = serial::SyncCmd::Query,
                                    .data = serial::SyncData(std::in_place_index<I>, std::vector{probe})};
    // A failed pull is only logged: the push does not depend on it and still runs, with the mark
    // read before the pull.
    if (auto pulled = exchange_with_server(ctx, I, query); !pulled) log_failure(table.pull_failed, pulled.error());
  }
  if (auto pushed = push_table<I>(ctx, push_mark); !pushed) log_failure(table.push_failed, pushed.error());
  return {};
}

template <std::size_t... I>
Result<void> dispatch(std::size_t table, std::index_sequence<I...>, auto&& run) {
  // Remains the result when no index matches, so a table number of 7 or more gives
  // InvalidParameter without calling run.
  Result<void> out = AppError(AppErrorKind::InvalidParameter);
  ((table == I ? (void)(out = run(std::integral_constant<std::size_t, I>{})) : void()), ...);
  return out;
}

}  // namespace

Result<SyncOutcome> exchange_with_server(AppContext& ctx, std::size_t table, const serial::SyncRequest& request) {
  return handle_sync_req([&ctx] { return settings::get_sync_config(ctx); },
                         [&ctx, table](const serial::SyncResultData& data) {
                           return handle_sync_result(ctx.db, table, data);
                         },
                         request);
}

Result<void> push_changed_rows(AppContext& ctx, std::size_t table, std::uint64_t mtime) {
  return dispatch(table, std::make_index_sequence<SYNC_TABLE_COUNT>{},
                  [&](auto index) { return push_table<decltype(index)::value>(ctx, mtime); });
}

Result<void> sync_table_step(AppContext& ctx, std::size_t table) {
  return dispatch(table, std::make_index_sequence<SYNC_TABLE_COUNT>{},
                  [&](auto index) { return step_table<decltype(index)::value>(ctx); });
}

}  // namespace orvel_depot_lib::sync
