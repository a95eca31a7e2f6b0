// The name order snapshot in use: name-ordered folder pages and the name search answered from the
// finished entries read once (name_order.h), with the page rows read fresh by id.
//
// Each function answers none when the snapshot cannot serve — the key is locked, it is being read
// after a change, a statement fails, or the catalog changed while the page was read — and the caller
// then runs its statements as before;
// what a caller answers never depends on which road it took. Blocking; thread-safe.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "app/catalog/context.h"
#include "app/catalog/name_order.h"
#include "app/gfile/tables/file_info_table.h"
#include "platform/db/query.h"

namespace orvel_depot_lib::gfile {

// The snapshot of the catalog as it is now, read (on the calling thread) when the kept one is out of
// date; none while locked or when it cannot be read.
std::shared_ptr<const name_order::Snapshot> current_name_snapshot(AppContext& ctx);

// The kept snapshot when it is the catalog as it is now; else none, and a new one is read on the
// cache's thread, so that this call answers from its statements at their usual cost and later ones
// from the snapshot.
std::shared_ptr<const name_order::Snapshot> ready_name_snapshot(AppContext& ctx);

// The page of folder `pid`'s entries in status 1 in name order, as the name-ordered paged select gives
// it (count and rows).
std::optional<PagedResult<FileInfo>> name_page_of_folder(AppContext& ctx, const db::PageRequest& request,
                                                         std::string_view pid, bool descending);

// The page of entries in status 1 whose opened name is LIKE "%" + key word + "%", in row id order, as
// the name search's paged select gives it. None for an empty key word (the plain statement is cheap).
std::optional<PagedResult<FileInfo>> name_search_page(AppContext& ctx, const db::PageRequest& request,
                                                      std::string_view key_word);

}  // namespace orvel_depot_lib::gfile
