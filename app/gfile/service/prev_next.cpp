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

// Whether `a` comes before `b` in the name order: opened names in byte order (descending when told),
// equal names in row order, as the listing pages them.
bool comes_before(const OpenedNameEntry& a, const OpenedNameEntry& b, bool descending) {
  const int c = a.name.compare(b.name);
  if (c != 0) return descending ? c > 0 : c < 0;
  return a.rowid < b.rowid;
}

RowNumFileId numbered(std::uint32_t rownum, const std::string& id) {
  RowNumFileId entry;
  entry.rownum = rownum;
  entry.id = id;
  return entry;
}

// One pass over the folder's pictures: no sort, and only the file's neighbours are kept.
Result<PrevNextFileResult> by_name(AppContext& ctx, std::string_view file_id, std::string_view pid,
                                   std::uint8_t order_type) {
  auto entries = FileInfoTable::select_opened_names(ctx.db, pid, PICTURES);
  if (!entries) return entries.error();
  const bool descending = order_type == 1;
  const auto before = [descending](const OpenedNameEntry& a, const OpenedNameEntry& b) {
    return comes_before(a, b, descending);
  };
  const auto self = std::ranges::find(*entries, file_id, &OpenedNameEntry::id);
  PrevNextFileResult result;
  if (self == entries->end()) {
    // Not among the pictures: it stands after the last one, whose only neighbour is that last one.
    log::debug(SERVICE_LOG_TARGET, "records len {}", entries->size());
    result.row_num = static_cast<std::uint32_t>(entries->size());
    if (!entries->empty()) {
      const auto last = std::ranges::max_element(*entries, before);
      result.prev_next_ids.push_back(numbered(static_cast<std::uint32_t>(entries->size() - 1), last->id));
    }
  } else {
    const OpenedNameEntry* prev = nullptr;
    const OpenedNameEntry* next = nullptr;
    std::uint32_t position = 0;
    for (const OpenedNameEntry& e : *entries) {
      if (before(e, *self)) {
        ++position;
        if (!prev || before(*prev, e)) prev = &e;
      } else if (before(*self, e) && (!next || before(e, *next))) {
        next = &e;
      }
    }
    result.row_num = position;
    if (prev) result.prev_next_ids.push_back(numbered(position - 1, prev->id));
    result.prev_next_ids.push_back(numbered(position, self->id));
    if (next) result.prev_next_ids.push_back(numbered(position + 1, next->id));
  }
  log::debug(SERVICE_LOG_TARGET, "rownum {} rn_vec", result.row_num);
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
