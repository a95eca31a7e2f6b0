#include "app/gfile/service/prev_next.h"

#include <algorithm>

#include "app/gfile/service/name_snapshot.h"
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

bool is_picture(const name_order::Entry& e) {
  return e.has_file_type && e.file_type >= PICTURES.lower && e.file_type < PICTURES.upper;
}

using Pictures = std::vector<const name_order::Entry*>;

// The pictures among `slots` of the snapshot, in that order, or from its end when `reversed`.
Pictures pictures_in(const name_order::Snapshot& snapshot, const std::vector<std::uint32_t>& slots, bool reversed) {
  Pictures pictures;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const name_order::Entry& e = snapshot.entry(reversed ? slots[slots.size() - 1 - i] : slots[i]);
    if (is_picture(e)) pictures.push_back(&e);
  }
  return pictures;
}

Pictures::const_iterator find_picture(const Pictures& pictures, std::string_view file_id) {
  return std::ranges::find(pictures, file_id, [](const name_order::Entry* e) { return std::string_view(e->id); });
}

// The entries at `self` and beside it, `self` numbered `position`.
std::vector<RowNumFileId> window_at(const Pictures& pictures, Pictures::const_iterator self, std::uint32_t position) {
  std::vector<RowNumFileId> window;
  if (self != pictures.begin()) window.push_back(numbered(position - 1, (*(self - 1))->id));
  window.push_back(numbered(position, (*self)->id));
  if (self + 1 != pictures.end()) window.push_back(numbered(position + 1, (*(self + 1))->id));
  return window;
}

// The folder's pictures already stand in name order in the snapshot: one pass finds the file.
PrevNextFileResult by_name_in(const name_order::Snapshot& snapshot, std::string_view file_id, std::string_view pid,
                              bool descending) {
  const Pictures pictures = pictures_in(snapshot, snapshot.folder(pid, descending), false);
  const auto self = find_picture(pictures, file_id);
  PrevNextFileResult result;
  if (self == pictures.end()) {
    log::debug(SERVICE_LOG_TARGET, "records len {}", pictures.size());
    result.row_num = static_cast<std::uint32_t>(pictures.size());
    if (!pictures.empty()) {
      result.prev_next_ids.push_back(numbered(static_cast<std::uint32_t>(pictures.size() - 1), pictures.back()->id));
    }
  } else {
    result.row_num = static_cast<std::uint32_t>(self - pictures.begin());
    result.prev_next_ids = window_at(pictures, self, result.row_num);
  }
  log::debug(SERVICE_LOG_TARGET, "rownum {} rn_vec", result.row_num);
  return result;
}

// One pass over the folder's pictures: no sort, and only the file's neighbours are kept.
Result<PrevNextFileResult> by_name(AppContext& ctx, std::string_view file_id, std::string_view pid,
                                   std::uint8_t order_type) {
  PrevNextFileResult from_snapshot;
  if (with_name_snapshot(ctx, [&](const name_order::Snapshot& snapshot) {
        from_snapshot = by_name_in(snapshot, file_id, pid, order_type == 1);
      })) {
    return from_snapshot;
  }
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

// The folder's pictures in the column order stand in the snapshot as the catalog's index gives them,
// numbered from 1; none when the file is not among them (InvalidParameter).
std::optional<PrevNextFileResult> by_column_in(const name_order::Snapshot& snapshot, std::string_view file_id,
                                               std::string_view pid, std::uint8_t order_type) {
  const auto [order, reversed] = column_order(order_type);
  const Pictures pictures = pictures_in(snapshot, snapshot.folder(pid, order), reversed);
  const auto self = find_picture(pictures, file_id);
  if (self == pictures.end()) return std::nullopt;
  PrevNextFileResult result;
  result.row_num = static_cast<std::uint32_t>(self - pictures.begin()) + 1;
  result.prev_next_ids = window_at(pictures, self, result.row_num);
  return result;
}

Result<PrevNextFileResult> by_column(AppContext& ctx, std::string_view file_id, std::string_view pid,
                                     std::uint8_t order_type) {
  std::optional<PrevNextFileResult> from_snapshot;
  if (with_name_snapshot(ctx, [&](const name_order::Snapshot& snapshot) {
        from_snapshot = by_column_in(snapshot, file_id, pid, order_type);
      })) {
    if (!from_snapshot) return AppError(AppErrorKind::InvalidParameter);
    return std::move(*from_snapshot);
  }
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
