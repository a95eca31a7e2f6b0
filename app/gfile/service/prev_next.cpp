#include "app/gfile/service/prev_next.h"

#include <algorithm>

#include "app/gfile/service/parent_walk.h"
#include "app/gfile/tables/file_info_table.h"
#include "platform/log/log.h"

namespace orvel_depot_lib::gfile {
namespace {

constexpr FileTypeRange PICTURES{100, 200};

// The 1-based window [position − 1, position + 1] of the numbering.
Result<std::vector<RowNumFileId>> window(db::Executor& ex, std::string_view pid, std::uint8_t order_type,
                                         std::int64_t position) {
  return FileInfoTable::query_file_ids_by_rownum(ex, pid, order_type, PICTURES, std::max<std::int64_t>(position - 1, 0),
                                                 position + 1);
}

Result<PrevNextFileResult> by_name(AppContext& ctx, std::string_view file_id, std::string_view pid,
                                   std::uint8_t order_type) {
  auto position = FileInfoTable::query_rownum(ctx.db, pid, file_id, order_type, PICTURES);
  if (!position) return position.error();
  PrevNextFileResult result;
  std::vector<RowNumFileId> rows;
  if (*position) {
    result.row_num = (*position)->rownum - 1;
    auto around = window(ctx.db, pid, order_type, (*position)->rownum);
    if (!around) return around.error();
    rows = std::move(*around);
  } else {
    // Not among the pictures: it stands after the last one, whose only neighbour is that last one.
    auto count = FileInfoTable::count_rownum(ctx.db, pid, PICTURES);
    if (!count) return count.error();
    log::debug(SERVICE_LOG_TARGET, "records len {}", *count);
    result.row_num = static_cast<std::uint32_t>(*count);
    if (*count > 0) {
      auto last = FileInfoTable::query_file_ids_by_rownum(ctx.db, pid, order_type, PICTURES,
                                                          static_cast<std::int64_t>(*count),
                                                          static_cast<std::int64_t>(*count));
      if (!last) return last.error();
      rows = std::move(*last);
    }
  }
  for (RowNumFileId& r : rows) r.rownum -= 1;  // the name orders count from 0
  std::ranges::sort(rows, {}, &RowNumFileId::rownum);
  log::debug(SERVICE_LOG_TARGET, "rownum {} rn_vec", result.row_num);
  result.prev_next_ids = std::move(rows);
  return result;
}

Result<PrevNextFileResult> by_column(AppContext& ctx, std::string_view file_id, std::string_view pid,
                                     std::uint8_t order_type) {
  auto position = FileInfoTable::query_rownum(ctx.db, pid, file_id, order_type, PICTURES);
  if (!position) return position.error();
  if (!*position) return AppError(AppErrorKind::InvalidParameter);
  auto around = window(ctx.db, pid, order_type, (*position)->rownum);
  if (!around) return around.error();
  if (around->empty()) return AppError(AppErrorKind::InvalidParameter);
  PrevNextFileResult result;
  result.row_num = (*position)->rownum;
  result.prev_next_ids = std::move(*around);
  return result;
}

}  // namespace

Result<PrevNextFileResult> get_prev_next_file(AppContext& ctx, std::string_view file_id, std::string_view pid,
                                              std::uint8_t order_type) {
  if (order_type <= 1) return by_name(ctx, file_id, pid, order_type);
  // Every type outside 2 to 5 is newest first.
  return by_column(ctx, file_id, pid, order_type <= 5 ? order_type : 3);
}

}  // namespace orvel_depot_lib::gfile
