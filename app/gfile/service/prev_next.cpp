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

// The pictures of one folder order, read forwards or (for a descending order) from the end; walks
// touch only the order and the snapshot's compact file types.
class PictureWalk {
 public:
  PictureWalk(const name_order::Snapshot& snapshot, const std::vector<std::uint32_t>& order, bool reversed)
      : snapshot_(snapshot), order_(order), reversed_(reversed) {}

  std::size_t size() const { return order_.size(); }
  // The slot at place `i` of the walk.
  std::uint32_t at(std::size_t i) const { return order_[reversed_ ? order_.size() - 1 - i : i]; }
  bool picture(std::size_t i) const { return snapshot_.type_within(at(i), PICTURES.lower, PICTURES.upper); }
  // The place of the walk that order position `position` has.
  std::size_t place_of(std::size_t position) const { return reversed_ ? order_.size() - 1 - position : position; }
  // How many pictures stand before place `end`.
  std::uint32_t pictures_before(std::size_t end) const {
    std::uint32_t n = 0;
    for (std::size_t i = 0; i < end; ++i) n += picture(i) ? 1 : 0;
    return n;
  }
  // The nearest picture before place `i` / after it.
  std::optional<std::size_t> previous(std::size_t i) const {
    while (i > 0) {
      if (picture(--i)) return i;
    }
    return std::nullopt;
  }
  std::optional<std::size_t> next(std::size_t i) const {
    while (++i < order_.size()) {
      if (picture(i)) return i;
    }
    return std::nullopt;
  }
  std::string id(std::size_t i) const { return std::string(snapshot_.id_of(snapshot_.entry(at(i)))); }

 private:
  const name_order::Snapshot& snapshot_;
  const std::vector<std::uint32_t>& order_;
  bool reversed_;
};

// The first place of the walk that holds a picture with one of `rowids` (the rows of the file's id).
std::optional<std::size_t> place_of_file(const name_order::Snapshot& snapshot, const PictureWalk& walk,
                                         std::string_view pid, name_order::Order order,
                                         const std::vector<std::int64_t>& rowids) {
  std::optional<std::size_t> first;
  for (std::int64_t rowid : rowids) {
    const auto slot = snapshot.slot_of(rowid);
    if (!slot) continue;
    const auto position = snapshot.position(pid, order, *slot);
    if (!position) continue;
    const std::size_t place = walk.place_of(*position);
    if (walk.picture(place) && (!first || place < *first)) first = place;
  }
  return first;
}

// The entries at place `self` and beside it, `self` numbered `position`.
std::vector<RowNumFileId> window_at(const PictureWalk& walk, std::size_t self, std::uint32_t position) {
  std::vector<RowNumFileId> window;
  if (const auto before = walk.previous(self)) window.push_back(numbered(position - 1, walk.id(*before)));
  window.push_back(numbered(position, walk.id(self)));
  if (const auto after = walk.next(self)) window.push_back(numbered(position + 1, walk.id(*after)));
  return window;
}

// The folder's pictures already stand in name order in the snapshot: the file is found by a binary
// search, and only the pictures before it are counted.
PrevNextFileResult by_name_in(const name_order::Snapshot& snapshot, const std::vector<std::int64_t>& rowids,
                              std::string_view pid, bool descending) {
  const auto order = descending ? name_order::Order::NameDescending : name_order::Order::NameAscending;
  const PictureWalk walk(snapshot, snapshot.folder(pid, order), false);
  const auto self = place_of_file(snapshot, walk, pid, order, rowids);
  PrevNextFileResult result;
  if (!self) {
    const std::uint32_t pictures = walk.pictures_before(walk.size());
    log::debug(SERVICE_LOG_TARGET, "records len {}", pictures);
    result.row_num = pictures;
    if (const auto last = walk.previous(walk.size())) {
      result.prev_next_ids.push_back(numbered(pictures - 1, walk.id(*last)));
    }
  } else {
    result.row_num = walk.pictures_before(*self);
    result.prev_next_ids = window_at(walk, *self, result.row_num);
  }
  log::debug(SERVICE_LOG_TARGET, "rownum {} rn_vec", result.row_num);
  return result;
}

// While the snapshot's names are being sorted: the pictures before the file are counted, and its nearest
// neighbours found, from the names as they are, as the statements' road does.
PrevNextFileResult by_name_while_sorting(const name_order::Snapshot& snapshot,
                                         const std::vector<std::int64_t>& rowids, std::string_view pid,
                                         bool descending) {
  // Of the file's rows, the picture of this folder that comes first.
  std::optional<std::uint32_t> self;
  for (std::int64_t rowid : rowids) {
    const auto slot = snapshot.slot_of(rowid);
    if (!slot || !snapshot.type_within(*slot, PICTURES.lower, PICTURES.upper) ||
        !snapshot.position(pid, name_order::Order::Mtime, *slot)) {
      continue;
    }
    if (!self || snapshot.name_comes_before(*slot, *self, descending)) self = *slot;
  }
  const auto place =
      snapshot.place_by_name(pid, self, descending, PICTURES.lower, PICTURES.upper, snapshot_threads());
  const auto id = [&](std::uint32_t slot) { return std::string(snapshot.id_of(snapshot.entry(slot))); };
  const auto ahead = static_cast<std::uint32_t>(place.ahead);
  PrevNextFileResult result;
  result.row_num = ahead;
  if (place.before) result.prev_next_ids.push_back(numbered(ahead - 1, id(*place.before)));
  if (self) result.prev_next_ids.push_back(numbered(ahead, id(*self)));
  if (self && place.after) result.prev_next_ids.push_back(numbered(ahead + 1, id(*place.after)));
  log::debug(SERVICE_LOG_TARGET, "rownum {} rn_vec", result.row_num);
  return result;
}

// One pass over the folder's pictures: no sort, and only the file's neighbours are kept.
Result<PrevNextFileResult> by_name(AppContext& ctx, std::string_view file_id, std::string_view pid,
                                   std::uint8_t order_type) {
  PrevNextFileResult from_snapshot;
  if (auto rowids = FileInfoTable::select_rowids_by_id(ctx.db, file_id);
      rowids && !folder_by_statements_now(ctx, pid) &&
      with_opened_names(
          ctx,
          [&](const name_order::Snapshot& snapshot) {
            from_snapshot = by_name_in(snapshot, *rowids, pid, order_type == 1);
          },
          [&](const name_order::Snapshot& snapshot) {
            from_snapshot = by_name_while_sorting(snapshot, *rowids, pid, order_type == 1);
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
std::optional<PrevNextFileResult> by_column_in(const name_order::Snapshot& snapshot,
                                               const std::vector<std::int64_t>& rowids, std::string_view pid,
                                               std::uint8_t order_type) {
  const auto [order, reversed] = column_order(order_type);
  const PictureWalk walk(snapshot, snapshot.folder(pid, order), reversed);
  const auto self = place_of_file(snapshot, walk, pid, order, rowids);
  if (!self) return std::nullopt;
  PrevNextFileResult result;
  result.row_num = walk.pictures_before(*self) + 1;
  result.prev_next_ids = window_at(walk, *self, result.row_num);
  return result;
}

Result<PrevNextFileResult> by_column(AppContext& ctx, std::string_view file_id, std::string_view pid,
                                     std::uint8_t order_type) {
  std::optional<PrevNextFileResult> from_snapshot;
  if (auto rowids = FileInfoTable::select_rowids_by_id(ctx.db, file_id);
      rowids && !folder_by_statements_now(ctx, pid) &&
      with_column_orders(ctx, [&](const name_order::Snapshot& snapshot) {
        from_snapshot = by_column_in(snapshot, *rowids, pid, order_type);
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
