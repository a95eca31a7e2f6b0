#include "app/gfile/service/name_snapshot.h"

#include <sqlite3.h>

#include <algorithm>
#include <unordered_map>

#include "app/catalog/column_cipher.h"
#include "app/catalog/key_custody.h"

namespace orvel_depot_lib::gfile {
namespace {

// SQLite refuses longer LIKE patterns with an error; such a search keeps its statement and its error.
constexpr std::size_t LIKE_PATTERN_LIMIT = 50'000;

// What the catalog is now, for comparing with a snapshot's stamp; none while locked. The counters are
// read before the rows, so a change that lands meanwhile makes the stamp out of date, never current.
std::optional<name_order::Stamp> stamp_now(AppContext& ctx) {
  name_order::Stamp stamp;
  stamp.key_generation = key_generation(ctx);
  auto cipher = ctx.column_cipher->get();
  if (!cipher || (**cipher).generation != stamp.key_generation) return std::nullopt;
  stamp.committed_changes = ctx.db.committed_changes();
  auto counted = FileInfoTable::count_and_top_rowid(ctx.db);
  if (!counted) return std::nullopt;
  stamp.rows = counted->first;
  stamp.top_rowid = counted->second;
  return stamp;
}

std::shared_ptr<const name_order::Snapshot> read_snapshot(AppContext& ctx, const name_order::Stamp& stamp) {
  auto entries = FileInfoTable::select_finished_names(ctx.db);
  if (!entries) {
    ctx.name_order->note_unreadable(stamp);
    return nullptr;
  }
  auto snapshot = std::make_shared<const name_order::Snapshot>(std::move(*entries), stamp);
  ctx.name_order->keep(snapshot);
  return snapshot;
}

bool still_current(AppContext& ctx, const name_order::Snapshot& snapshot) {
  const auto now = stamp_now(ctx);
  return now && *now == snapshot.stamp();
}

// The slice [offset, offset + limit) of `positions`, saturating.
std::vector<std::uint32_t> slice(const std::vector<std::uint32_t>& positions, const db::PageRequest& request) {
  const auto size = static_cast<std::int64_t>(positions.size());
  const std::int64_t begin = std::min(request.offset(), size);
  const std::int64_t end = std::min(size, begin + std::min(request.limit(), size));
  return {positions.begin() + begin, positions.begin() + end};
}

// The page of `positions` (into the snapshot's entries) as the paged select builds it: count, then the
// rows of the slice read by id, in the slice's order. None when the rows no longer match the snapshot.
std::optional<PagedResult<FileInfo>> page_of(AppContext& ctx, const name_order::Snapshot& snapshot,
                                             const std::vector<std::uint32_t>& positions,
                                             const db::PageRequest& request) {
  PagedResult<FileInfo> page = page_shell<FileInfo>(request);
  page.total = request.do_count ? positions.size() : 0;
  if (request.limit() == 0) return page;
  const std::vector<std::uint32_t> shown = slice(positions, request);
  std::vector<std::string_view> ids;
  ids.reserve(shown.size());
  for (std::uint32_t p : shown) ids.push_back(snapshot.entries()[p].id);
  auto rows = FileInfoTable::select_by_ids(ctx.db, ids);
  if (!rows || rows->size() != ids.size() || !still_current(ctx, snapshot)) return std::nullopt;
  std::unordered_map<std::string_view, std::size_t> at;
  for (std::size_t i = 0; i < rows->size(); ++i) {
    if (!(*rows)[i].id) return std::nullopt;
    at.emplace(*(*rows)[i].id, i);
  }
  page.records.reserve(ids.size());
  for (std::string_view id : ids) {
    const auto it = at.find(id);
    if (it == at.end()) return std::nullopt;
    page.records.push_back(std::move((*rows)[it->second]));
  }
  return page;
}

}  // namespace

std::shared_ptr<const name_order::Snapshot> current_name_snapshot(AppContext& ctx) {
  auto stamp = stamp_now(ctx);
  if (!stamp) return nullptr;
  if (auto kept = ctx.name_order->find(*stamp)) return kept;
  std::lock_guard reading(ctx.name_order->reading());
  // Another caller may have read it while this one waited.
  stamp = stamp_now(ctx);
  if (!stamp || ctx.name_order->unreadable_under(*stamp)) return nullptr;
  if (auto kept = ctx.name_order->find(*stamp)) return kept;
  return read_snapshot(ctx, *stamp);
}

std::shared_ptr<const name_order::Snapshot> ready_name_snapshot(AppContext& ctx) {
  const auto stamp = stamp_now(ctx);
  if (!stamp) return nullptr;
  if (auto kept = ctx.name_order->find(*stamp)) return kept;
  if (!ctx.name_order->unreadable_under(*stamp)) {
    ctx.name_order->refresh_later([&ctx] { (void)current_name_snapshot(ctx); });
  }
  return nullptr;
}

std::optional<PagedResult<FileInfo>> name_page_of_folder(AppContext& ctx, const db::PageRequest& request,
                                                         std::string_view pid, bool descending) {
  const auto snapshot = ready_name_snapshot(ctx);
  if (!snapshot) return std::nullopt;
  return page_of(ctx, *snapshot, snapshot->folder(pid, descending), request);
}

std::optional<PagedResult<FileInfo>> name_search_page(AppContext& ctx, const db::PageRequest& request,
                                                      std::string_view key_word) {
  if (key_word.empty()) return std::nullopt;
  // LIKE reads its pattern up to the first NUL, as the bound text reaches it.
  const std::string pattern = "%" + std::string(key_word) + "%";
  if (pattern.size() > LIKE_PATTERN_LIMIT) return std::nullopt;
  const auto snapshot = ready_name_snapshot(ctx);
  if (!snapshot) return std::nullopt;
  std::vector<std::uint32_t> matches;
  const auto& entries = snapshot->entries();
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    // SQLite's own LIKE matcher (ASCII case folded, "%" and "_" wildcards, no escape), as in the
    // statement; a name, like the bound text, ends at its first NUL.
    if (sqlite3_strlike(pattern.c_str(), entries[i].name.c_str(), 0) == 0) matches.push_back(i);
  }
  return page_of(ctx, *snapshot, matches, request);
}

}  // namespace orvel_depot_lib::gfile
