// The name order snapshot in use: folder pages in every listing order, the list of recent files, the
// name search and previous/next answered from the finished entries kept in memory (name_order.h), with
// the page rows read fresh by id.
//
// The snapshot's build begins on the cache's thread as soon as the catalog is ready, while it is still
// locked: the rows are read with their names as stored (sealed), and the orders that need no name are
// made; the unlock then leaves only the names to open and sort. A caller that finds no snapshot starts
// a build too. From then on the snapshot follows the catalog's committed changes in place: the catalog
// handle hands it the row ids each write changed, on the writer's thread before the write returns, so
// a caller sees its own changes. Rows that another handle on the same file inserts are picked up by their row
// ids when a caller comes. A caller that comes while the snapshot is being built waits for it, up to
// SNAPSHOT_WAIT, except the listings of a small folder (folder_by_statements_now), and the name search,
// the first name pages of a folder, previous/next, and whatever reads only the orders that need no name
// (pages by mtime and size, recent files), which wait only until the names are open (unless a change
// came meanwhile, which the finished snapshot brings in).
//
// Each function answers none when the snapshot cannot serve — the key is locked, the build did not end
// within the wait, a statement fails, an entry has no id, or the rows kept changing while the page was
// read — and the caller then runs its statements as before; what a caller answers never depends on
// which road it took. Blocking; thread-safe.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "app/catalog/context.h"
#include "app/catalog/name_order.h"
#include "app/gfile/tables/file_info_table.h"
#include "platform/db/query.h"

namespace orvel_depot_lib::gfile {

inline constexpr std::chrono::milliseconds SNAPSHOT_WAIT{10'000};

// The threads the snapshot's reading, sorts and scans take: one per core this process may run on, up to
// a few (each reader holds a pooled connection, and the pool must keep some for the callers).
unsigned snapshot_threads();

// Starts building the snapshot on the cache's thread when none is kept or being built, locked or not; a
// build that waits for the unlock goes on when the catalog is unlocked by then.
void start_name_snapshot(AppContext& ctx);

// Whether folder `pid` is better served by its statements now: while the snapshot is being built, a
// folder of at most SMALL_FOLDER entries is (its statements open only its own names), rather than wait
// for every name of the catalog.
inline constexpr std::int64_t SMALL_FOLDER = 5'000;
bool folder_by_statements_now(AppContext& ctx, std::string_view pid);

// Runs `fn` on the snapshot once it is the catalog as it is now, building it (and waiting for it up to
// `wait`) when needed; false when it cannot serve.
bool with_name_snapshot(AppContext& ctx, const std::function<void(const name_order::Snapshot&)>& fn,
                        std::chrono::milliseconds wait = SNAPSHOT_WAIT);

// As with_name_snapshot, with `while_sorting` run instead of `fn` on the snapshot being built once its
// names are open and while they are sorted, unless a change came meanwhile: it may read the entries,
// their names and the orders that need no name (SnapshotCache::read_opened), not the name orders.
bool with_opened_names(AppContext& ctx, const std::function<void(const name_order::Snapshot&)>& fn,
                       const std::function<void(const name_order::Snapshot&)>& while_sorting);

// As with_name_snapshot, but `fn` reads only the entries, their names and the orders that need no name
// (by row id, mtime and size, and the recent files): while the snapshot is being built, it is served
// as soon as the names are open, unless a change came meanwhile.
bool with_column_orders(AppContext& ctx, const std::function<void(const name_order::Snapshot&)>& fn);

// The page of folder `pid`'s entries in status 1 in name order, as the name-ordered paged select gives
// it (count and rows).
std::optional<PagedResult<FileInfo>> name_page_of_folder(AppContext& ctx, const db::PageRequest& request,
                                                         std::string_view pid, bool descending);

// The page of folder `pid`'s entries in status 1 in listing order `order_type` (2 oldest first, 3 newest
// first, 4 smallest first, 5 largest first, any other type newest first), as the listing's paged
// select with the catalog's index order gives it.
std::optional<PagedResult<FileInfo>> column_page_of_folder(AppContext& ctx, const db::PageRequest& request,
                                                           std::string_view pid, std::uint8_t order_type);

// The page of finished files (file type other than 0) of every folder, newest first, as the recent
// files' paged select gives it.
std::optional<PagedResult<FileInfo>> recent_files_page(AppContext& ctx, const db::PageRequest& request);

// The kept order of folder `pid` for listing order `order_type` 2 and above, and whether it is read
// from its end (the descending orders).
std::pair<name_order::Order, bool> column_order(std::uint8_t order_type);

// The page of entries in status 1 whose opened name is LIKE "%" + key word + "%", in row id order, as
// the name search's paged select gives it. None for an empty key word (the plain statement is cheap).
std::optional<PagedResult<FileInfo>> name_search_page(AppContext& ctx, const db::PageRequest& request,
                                                      std::string_view key_word);

}  // namespace orvel_depot_lib::gfile
