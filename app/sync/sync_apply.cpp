#include "app/sync/sync_apply.h"

#include <optional>
#include <string>
#include <string_view>

#include "app/sync/sync_status.h"
#include "app/sync/sync_tables.h"
#include "core/model/validate_rule.h"
#include "platform/log/log.h"
#include "platform/log/quote.h"
#include "platform/log/span.h"

namespace orvel_depot_lib::sync {
namespace {

// Debug renderings of whole replies can run to megabytes of what the server sent; the span shows their
// start.
std::string span_text(const serial::SyncResultData& data) { return log::quoted(serial::debug_text(data)); }

bool is_valid_id(const std::optional<std::string>& value) {
  return value && validate_rule::is_path_id(*value);
}
bool is_valid_reference(const std::optional<std::string>& value) { return !value || is_valid_id(value); }

// The first field of a received row that names a row, a file, a store or an object and is not a valid
// id; none when every such field is absent or valid. The id itself must be present.
std::optional<std::string_view> invalid_key(const serial::FileInfo& row) {
  if (!is_valid_id(row.id)) return "id";
  if (!is_valid_reference(row.pid)) return "pid";
  if (!is_valid_reference(row.store_id)) return "store_id";
  if (!is_valid_reference(row.object_key)) return "object_key";
  return std::nullopt;
}
std::optional<std::string_view> invalid_key(const serial::FileMeta& row) {
  if (!is_valid_id(row.id)) return "id";
  if (!is_valid_reference(row.file_id)) return "file_id";
  if (!is_valid_reference(row.thumb_file_key)) return "thumb_file_key";
  return std::nullopt;
}
template <class Row>
std::optional<std::string_view> invalid_key(const Row& row) {  // favourites, play list, tags
  if (!is_valid_id(row.id)) return "id";
  if (!is_valid_reference(row.file_id)) return "file_id";
  return std::nullopt;
}

template <std::size_t I>
void apply_rows(db::Executor& db, const std::vector<SyncRow<I>>& rows) {
  const SyncTableInfo& table = SYNC_TABLES[I];
  for (const auto& received : rows) {
    if (auto field = invalid_key(received)) {
      log::write(log::Level::Warn, SYNC_TARGET,
                 "skipped a received " + std::string(table.name) + " row: its " + std::string(*field) +
                     " is not a valid id");
      continue;
    }
    SyncRow<I> row = serial::clone_row(received);
    if (auto applied = SyncTableClass<I>::insert_or_update_without_sync(db, row); !applied) {
      log::write(log::Level::Error, SYNC_TARGET, std::string(table.apply_failed) + applied.error().debug());
      return;
    }
    // A row without mtime has no place to move the mark to; it stays where the previous row left it.
    if (!received.mtime) continue;
    if (auto marked = update_mtime(db, table.name, *received.mtime, std::nullopt); !marked) {
      log::write(log::Level::Error, SYNC_TARGET, std::string(table.mark_failed) + marked.error().debug());
      return;
    }
  }
}

// Result variant I + 1 holds the rows of table I; only pulled tables ever take rows.
template <std::size_t I>
void apply_pulled(db::Executor& db, const serial::SyncResultData& data) {
  if constexpr (SYNC_TABLES[I].pulled) apply_rows<I>(db, std::get<I + 1>(data));
}

template <std::size_t... I>
void apply_table(db::Executor& db, std::size_t table, const serial::SyncResultData& data,
                 std::index_sequence<I...>) {
  ((table == I ? apply_pulled<I>(db, data) : void()), ...);
}

}  // namespace

Result<void> handle_sync_result(db::Executor& db, std::size_t asked, const serial::SyncResultData& sync_result) {
  const log::Span span(SYNC_TARGET, "handle_sync_result", {{"sync_result", span_text(sync_result)}});
  if (sync_result.index() == 0) return {};  // a message: nothing to store
  const std::size_t table = sync_result.index() - 1;
  if (table != asked || asked >= SYNC_TABLE_COUNT || !SYNC_TABLES[table].pulled) {
    log::write(log::Level::Warn, SYNC_TARGET,
               "ignored " + std::string(serial::SYNC_RESULT_DATA_NAMES[sync_result.index()]) +
                   " rows in the reply to a " +
                   std::string(asked < SYNC_TABLE_COUNT ? SYNC_TABLES[asked].name : "unknown") + " request");
    return {};
  }
  apply_table(db, table, sync_result, std::make_index_sequence<SYNC_TABLE_COUNT>{});
  return {};
}

}  // namespace orvel_depot_lib::sync
