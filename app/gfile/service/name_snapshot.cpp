#include "app/gfile/service/name_snapshot.h"

#include <fmt/format.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "app/catalog/column_cipher.h"
#include "app/catalog/key_custody.h"
#include "app/gfile/service/name_match.h"
#include "platform/db/change_feed.h"
#include "platform/memory/free_memory.h"

namespace orvel_depot_lib::gfile {
namespace {

// SQLite refuses longer LIKE patterns with an error; such a search keeps its statement and its error.
constexpr std::size_t LIKE_PATTERN_LIMIT = 50'000;
// The whole reading goes in parts, so that no more than a part's rows are held as statement results.
// Small parts: the results of a large one are megabytes of fresh heap per part, which the allocator
// hands back and faults in again part after part (measured: a third of the build in the kernel at
// 20,000 rows a part, a tenth at 1,000).
constexpr std::int64_t READ_PART = 1'000;
// Rows that another handle put in are read by row id up to this many; beyond, the snapshot is built again.
constexpr std::int64_t FOREIGN_ROWS_LIMIT = 100'000;
// Threads of the whole reading, at most: the ranges read at once, then the orders sorted at once. Each
// reader holds a pooled connection, and the pool must keep some for the callers meanwhile.
constexpr unsigned MOST_READERS = 6;
// Room made for entries ahead of the first reading goes no further than this.
constexpr std::int64_t RESERVE_LIMIT = 4'000'000;
// A page whose rows changed while it was read is read again this many times before the statements serve.
constexpr int PAGE_ATTEMPTS = 3;
// A name page that ends within this many entries of its folder is chosen from the opened names while
// the build sorts them; a later one waits for the sort.
constexpr std::size_t FIRST_NAMES = 1'000;

// The column cipher of the key in use; none while locked.
std::shared_ptr<const column_cipher::ColumnCipher> keyed_cipher(AppContext& ctx) {
  const std::uint64_t generation = key_generation(ctx);
  auto cipher = ctx.column_cipher->get();
  if (!cipher || (**cipher).generation != generation) return nullptr;
  return *cipher;
}

// The key generation of the column cipher in use; none while locked.
std::optional<std::uint64_t> unlocked_generation(AppContext& ctx) {
  auto cipher = keyed_cipher(ctx);
  if (!cipher) return std::nullopt;
  return cipher->generation;
}

name_order::ReadRows rows_reader(db::Executor& ex) {
  return [&ex](const std::vector<std::int64_t>& rowids) -> std::optional<std::vector<name_order::Row>> {
    auto rows = FileInfoTable::select_name_rows(ex, rowids);
    if (!rows) return std::nullopt;
    return std::move(*rows);
  };
}

void follow_changes(AppContext& ctx) {
  db::set_change_listener(ctx.db, [&ctx](db::Executor& ex, const std::vector<std::int64_t>& rowids) {
    ctx.name_order->follow(rowids, rows_reader(ex));
  });
}

// Reads the finished rows with row ids in (after, until] into `part`, part by part, stepping aside
// between parts while the cache's builds are held. False when a statement fails; `no_id` is set for a
// finished row without its id.
bool read_range(db::Executor& ex, std::int64_t after, std::int64_t until, name_order::ReadPart& part,
                const name_order::SnapshotCache& cache, std::atomic<bool>& stop, std::atomic<bool>& no_id) {
  while (!stop) {
    cache.step_aside();
    auto rows = FileInfoTable::select_finished_names_after(ex, after, until, READ_PART);
    if (!rows) return false;
    if (rows->empty()) return true;
    after = rows->back().rowid;
    const bool full = static_cast<std::int64_t>(rows->size()) == READ_PART;
    if (!part.add(std::move(*rows))) {
      no_id = true;
      stop = true;
      return true;
    }
    if (!full) return true;
  }
  return true;
}

// The size of the file mapping of `ex`'s connection; none when it cannot be read.
std::optional<std::int64_t> mapping_size(db::Executor& ex, std::optional<std::int64_t> set = std::nullopt) {
  auto rows = ex.query(set ? fmt::format("PRAGMA mmap_size={}", *set) : std::string("PRAGMA mmap_size"), {});
  if (!rows || rows->size() != 1 || rows->front().entries().size() != 1) return std::nullopt;
  const std::int64_t* size = rows->front().entries().front().second.get_if<std::int64_t>();
  return size ? std::optional<std::int64_t>(*size) : std::nullopt;
}

// A connection reads the whole catalog through its page cache rather than through the file mapping:
// every mapped page read would stay resident in the process for as long as the mapping lasts. The
// mapping comes back afterwards, to be filled again only as far as later statements read.
class UnmappedReading {
 public:
  explicit UnmappedReading(db::Executor& ex) : ex_(ex), size_(mapping_size(ex)) {
    if (size_ && *size_ > 0) mapping_size(ex_, 0);
  }
  ~UnmappedReading() {
    if (size_ && *size_ > 0) mapping_size(ex_, *size_);
  }
  UnmappedReading(const UnmappedReading&) = delete;
  UnmappedReading& operator=(const UnmappedReading&) = delete;

 private:
  db::Executor& ex_;
  std::optional<std::int64_t> size_;
};

// One reader per core this process may run on, up to MOST_READERS.
unsigned reader_count() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  const int usable = sched_getaffinity(0, sizeof(cores), &cores) == 0 ? CPU_COUNT(&cores) : 0;
  const unsigned count = usable > 0 ? static_cast<unsigned>(usable) : std::thread::hardware_concurrency();
  return std::clamp(count, 1u, MOST_READERS);
}

// A new snapshot of every finished entry with its name as stored, and the orders that need no name; none
// when it cannot be read (`no_id` is set for a finished row without its id). Needs no key.
std::unique_ptr<name_order::Snapshot> read_stored(AppContext& ctx, unsigned readers_wanted, bool& no_id) {
  auto session = ctx.db.acquire();
  if (!session) return nullptr;
  auto snapshot = std::make_unique<name_order::Snapshot>();
  snapshot->set_step_aside([&cache = *ctx.name_order] { cache.step_aside(); });
  auto top = FileInfoTable::top_rowid(*session);
  if (!top) return nullptr;
  snapshot->note_top_rowid(*top);
  // Row ids are mostly dense: the top one foretells how many entries come.
  snapshot->reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(*top, 0, RESERVE_LIMIT)));

  // The row ids are cut into ranges read at once on connections of their own, each into a part of its
  // own. A range whose connection cannot be had is read after.
  std::atomic<bool> stop{false};
  std::atomic<bool> no_id_seen{false};
  std::atomic<bool> failed{false};
  const std::int64_t step = *top / static_cast<std::int64_t>(readers_wanted) + 1;
  std::vector<name_order::ReadPart> parts(readers_wanted);
  const auto range = [&](unsigned i, db::Executor& ex) {
    const UnmappedReading unmapped(ex);
    const std::int64_t after = static_cast<std::int64_t>(i) * step;
    const std::int64_t until = i + 1 == readers_wanted ? *top : after + step;
    parts[i].reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(until - after, 0, RESERVE_LIMIT)));
    if (!read_range(ex, after, until, parts[i], *ctx.name_order, stop, no_id_seen)) {
      failed = true;
      stop = true;
    }
  };
  std::vector<std::thread> readers;
  std::vector<unsigned> left;
  for (unsigned i = 1; i < readers_wanted; ++i) {
    auto own = ctx.db.acquire();
    if (!own) {
      left.push_back(i);
      continue;
    }
    readers.emplace_back([&range, i, own = std::move(*own)]() mutable { range(i, own); });
  }
  range(0, *session);
  for (unsigned i : left) range(i, *session);
  for (std::thread& reader : readers) reader.join();
  no_id = no_id_seen;
  if (no_id || failed) return nullptr;
  // In range order, so that the entries come in row id order.
  for (name_order::ReadPart& part : parts) snapshot->add_part(std::move(part));
  parts.clear();
  snapshot->order_columns(readers_wanted);
  return snapshot;
}

// Opens stored names as opened_name does: a value that does not open stays as stored.
name_order::OpenNames name_opener(const column_cipher::ColumnCipher& cipher) {
  return [&cipher](std::span<const ByteView> stored, std::span<Bytes> opened, std::span<bool> opens) {
    cipher.key.open_each_into(cipher.nonce, stored, opened, opens);
  };
}

// Reads what needs no key at once, then waits for the unlock (a build begun while locked) to open the
// names and order them: an unlock leaves only that to wait for.
void build(AppContext& ctx, std::uint64_t build_id, std::uint64_t changes) {
  const unsigned threads = reader_count();
  bool no_id = false;
  auto snapshot = read_stored(ctx, threads, no_id);
  // The parts read are gone; the readers' allocator arenas would keep their pages otherwise.
  memory::give_back_free_memory();
  // An entry without its id cannot be served: no build again until the catalog changes.
  if (no_id) return ctx.name_order->fail_build(build_id, changes);
  if (!snapshot) return ctx.name_order->fail_build(build_id, std::nullopt);
  std::shared_ptr<const column_cipher::ColumnCipher> cipher;
  const bool unlocked = ctx.name_order->wait_for_unlock([&] {
    cipher = keyed_cipher(ctx);
    return cipher != nullptr;
  });
  if (!unlocked) return ctx.name_order->fail_build(build_id, std::nullopt);
  snapshot->open_names(name_opener(*cipher), threads);
  // A search needs only the names: it is served while they are sorted.
  ctx.name_order->open_for_search(build_id, cipher->generation, *snapshot);
  // An answer that waited for the names is read before the sort takes the processors.
  snapshot->set_step_aside([&cache = *ctx.name_order] { cache.step_aside_sorting(); });
  snapshot->order_names(threads);
  snapshot->set_step_aside(nullptr);
  auto session = ctx.db.acquire();
  if (!session) return ctx.name_order->fail_build(build_id, std::nullopt);
  ctx.name_order->finish_build(build_id, cipher->generation, std::move(snapshot), rows_reader(*session));
  memory::give_back_free_memory();
}

// Rows put in by another handle on the file carry row ids above every one this handle has seen.
void catch_up(AppContext& ctx) {
  std::int64_t known = 0;
  if (!ctx.name_order->read([&known](const name_order::Snapshot& s) { known = s.top_rowid(); })) return;
  auto top = FileInfoTable::top_rowid(ctx.db);
  if (!top || *top <= known) return;
  if (*top - known > FOREIGN_ROWS_LIMIT) {
    ctx.name_order->wipe();
    return;
  }
  auto session = ctx.db.acquire();
  if (!session) return;
  std::vector<std::int64_t> rowids;
  for (std::int64_t r = known + 1; r <= *top; ++r) rowids.push_back(r);
  ctx.name_order->follow(rowids, rows_reader(*session));
}

// One entry of a page as the snapshot showed it, to check the row read afterwards against.
struct Shown {
  std::string id;
  std::string name;
  name_order::Entry entry;
};

// Whether the row read is still what the snapshot placed: its name, mtime and size.
bool still_shown(const FileInfo& row, const Shown& shown) {
  const name_order::Entry& e = shown.entry;
  const std::size_t size = row.name ? row.name->size() : 0;
  const bool same_name = size == shown.name.size() &&
                         (size == 0 || std::equal(row.name->begin(), row.name->end(), shown.name.begin(),
                                                  [](auto a, char b) { return static_cast<char>(a) == b; }));
  return same_name && row.mtime.has_value() == e.has_mtime &&
         (!e.has_mtime || static_cast<std::int64_t>(*row.mtime) == e.mtime) && row.size.has_value() == e.has_size &&
         (!e.has_size || *row.size == e.size);
}

// What a page's pick gives: the number of entries it counts and the slots of the page's slice.
struct Picked {
  std::size_t total = 0;
  std::vector<std::uint32_t> slots;
};

// The slice [offset, offset + limit) of `size` entries, saturating.
std::pair<std::size_t, std::size_t> slice(std::size_t size, const db::PageRequest& request) {
  const auto n = static_cast<std::int64_t>(size);
  const std::int64_t begin = std::min(request.offset(), n);
  const std::int64_t end = std::min(n, begin + std::min(request.limit(), n));
  return {static_cast<std::size_t>(begin), static_cast<std::size_t>(end)};
}

// The page's slice of `order`, read from its end when `reversed`.
Picked slice_of(const std::vector<std::uint32_t>& order, const db::PageRequest& request, bool reversed) {
  const auto [begin, end] = slice(order.size(), request);
  Picked picked{order.size(), {}};
  picked.slots.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) picked.slots.push_back(reversed ? order[order.size() - 1 - i] : order[i]);
  return picked;
}

using Pick = std::function<Picked(const name_order::Snapshot&)>;
using Reading = std::function<void(const name_order::Snapshot&)>;

// As with_name_snapshot, with `while_sorting` run instead of `fn` when the snapshot being built has its
// names open but not yet sorted (SnapshotCache::read_opened says what it may read), unless a change
// came meanwhile. Then `sort_held` holds the build's sort, from the wait for the names on, until the
// caller lets it go: the caller still reads the rows of its answer.
bool with_opened_names(AppContext& ctx, const Reading& fn, const Reading& while_sorting,
                       std::optional<name_order::SortHeld>& sort_held) {
  if (!unlocked_generation(ctx)) return false;
  sort_held.emplace(*ctx.name_order);
  if (!ctx.name_order->holds_snapshot()) start_name_snapshot(ctx);
  const auto start = std::chrono::steady_clock::now();
  if (!ctx.name_order->wait_opened(SNAPSHOT_WAIT)) return false;
  if (ctx.name_order->building()) {
    auto top = FileInfoTable::top_rowid(ctx.db);
    if (top && ctx.name_order->read_opened(*top, while_sorting)) return true;
  }
  // Built by now, or a change waits for the end of the build, which brings it in: the sort must go on.
  sort_held.reset();
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return with_name_snapshot(ctx, fn, std::max(SNAPSHOT_WAIT - spent, std::chrono::milliseconds{0}));
}

// The page as the paged select builds it: count, then the rows of the slice read by id, in the slice's
// order. The rows must still be what the snapshot showed (in status 1, in folder `pid` when given,
// under the same name); otherwise the page is read again. With `while_sorting`, the page is picked by it
// as soon as the names are open, while they are sorted.
std::optional<PagedResult<FileInfo>> page_of(AppContext& ctx, const db::PageRequest& request,
                                             std::optional<std::string_view> pid, const Pick& pick,
                                             const Pick* while_sorting = nullptr) {
  for (int attempt = 0; attempt < PAGE_ATTEMPTS; ++attempt) {
    PagedResult<FileInfo> page = page_shell<FileInfo>(request);
    std::vector<Shown> shown;
    std::size_t total = 0;
    const auto show = [&](const Pick& by, const name_order::Snapshot& s) {
      Picked picked = by(s);
      total = picked.total;
      shown.reserve(picked.slots.size());
      for (std::uint32_t slot : picked.slots) {
        const name_order::Entry& e = s.entry(slot);
        shown.push_back({std::string(s.id_of(e)), std::string(s.name_of(e)), e});
      }
    };
    const Reading sorted = [&](const name_order::Snapshot& s) { show(pick, s); };
    const Reading unsorted = [&](const name_order::Snapshot& s) { show(*while_sorting, s); };
    std::optional<name_order::SortHeld> sort_held;
    const bool served =
        while_sorting ? with_opened_names(ctx, sorted, unsorted, sort_held) : with_name_snapshot(ctx, sorted);
    if (!served) return std::nullopt;
    page.total = request.do_count ? total : 0;
    if (request.limit() == 0) return page;
    std::vector<std::string_view> ids;
    ids.reserve(shown.size());
    for (const Shown& e : shown) ids.push_back(e.id);
    auto rows = FileInfoTable::select_by_ids(ctx.db, ids);
    if (!rows) return std::nullopt;
    std::unordered_map<std::string_view, std::size_t> at;
    for (std::size_t i = 0; i < rows->size(); ++i) {
      if ((*rows)[i].id) at.emplace(*(*rows)[i].id, i);
    }
    bool current = true;
    page.records.reserve(shown.size());
    for (const Shown& e : shown) {
      const auto it = at.find(e.id);
      if (it == at.end()) {
        current = false;
        break;
      }
      FileInfo& row = (*rows)[it->second];
      if (row.status != 1 || (pid && row.pid != *pid) || !still_shown(row, e)) {
        current = false;
        break;
      }
      page.records.push_back(std::move(row));
    }
    if (current) return page;
  }
  return std::nullopt;
}

}  // namespace

unsigned snapshot_threads() {
  return reader_count();
}

void start_name_snapshot(AppContext& ctx) {
  follow_changes(ctx);
  const std::uint64_t changes = ctx.db.committed_changes();
  ctx.name_order->build_later(changes, [&ctx, changes](std::uint64_t build_id) { build(ctx, build_id, changes); });
  if (unlocked_generation(ctx)) ctx.name_order->note_unlocked();
}

bool folder_by_statements_now(AppContext& ctx, std::string_view pid) {
  if (!ctx.name_order->building()) return false;
  auto count = FileInfoTable::count_in_folder_up_to(ctx.db, pid, SMALL_FOLDER + 1);
  return count && *count <= SMALL_FOLDER;
}

bool with_name_snapshot(AppContext& ctx, const std::function<void(const name_order::Snapshot&)>& fn,
                        std::chrono::milliseconds wait) {
  if (!unlocked_generation(ctx)) return false;
  if (!ctx.name_order->holds_snapshot()) start_name_snapshot(ctx);
  if (!ctx.name_order->wait_ready(wait)) return false;
  catch_up(ctx);
  return ctx.name_order->read(fn);
}

std::optional<PagedResult<FileInfo>> name_page_of_folder(AppContext& ctx, const db::PageRequest& request,
                                                         std::string_view pid, bool descending) {
  if (folder_by_statements_now(ctx, pid)) return std::nullopt;
  const Pick sorted = [&](const name_order::Snapshot& s) { return slice_of(s.folder(pid, descending), request, false); };
  const auto first_names = static_cast<std::int64_t>(FIRST_NAMES);
  if (request.offset() > first_names || request.limit() > first_names - request.offset()) {
    return page_of(ctx, request, pid, sorted);
  }
  // The first pages are chosen from the opened names while the build sorts them.
  const Pick first = [&](const name_order::Snapshot& s) {
    const std::size_t total = s.folder(pid, name_order::Order::Mtime).size();
    const auto [from, to] = slice(total, request);
    Picked picked{total, s.first_by_name(pid, descending, to, reader_count())};
    picked.slots.erase(picked.slots.begin(), picked.slots.begin() + static_cast<std::ptrdiff_t>(from));
    return picked;
  };
  return page_of(ctx, request, pid, sorted, &first);
}

std::pair<name_order::Order, bool> column_order(std::uint8_t order_type) {
  switch (order_type) {
    case 2: return {name_order::Order::Mtime, false};
    case 4: return {name_order::Order::Size, false};
    case 5: return {name_order::Order::Size, true};
    default: return {name_order::Order::Mtime, true};
  }
}

std::optional<PagedResult<FileInfo>> column_page_of_folder(AppContext& ctx, const db::PageRequest& request,
                                                           std::string_view pid, std::uint8_t order_type) {
  if (folder_by_statements_now(ctx, pid)) return std::nullopt;
  const auto [order, reversed] = column_order(order_type);
  // The column orders are made before the names are opened: the page is served once they are open.
  const Pick by_column = [&, order = order, reversed = reversed](const name_order::Snapshot& s) {
    return slice_of(s.folder(pid, order), request, reversed);
  };
  return page_of(ctx, request, pid, by_column, &by_column);
}

std::optional<PagedResult<FileInfo>> recent_files_page(AppContext& ctx, const db::PageRequest& request) {
  const Pick newest_first = [&](const name_order::Snapshot& s) {
    return slice_of(s.recent(), request, true);
  };
  return page_of(ctx, request, std::nullopt, newest_first, &newest_first);
}

bool with_opened_names(AppContext& ctx, const std::function<void(const name_order::Snapshot&)>& fn,
                       const std::function<void(const name_order::Snapshot&)>& while_sorting) {
  std::optional<name_order::SortHeld> sort_held;
  return with_opened_names(ctx, fn, while_sorting, sort_held);
}

bool with_column_orders(AppContext& ctx, const std::function<void(const name_order::Snapshot&)>& fn) {
  return with_opened_names(ctx, fn, fn);
}

std::optional<PagedResult<FileInfo>> name_search_page(AppContext& ctx, const db::PageRequest& request,
                                                      std::string_view key_word) {
  if (key_word.empty()) return std::nullopt;
  if (key_word.size() + 2 > LIKE_PATTERN_LIMIT) return std::nullopt;
  const NameMatch match(key_word);
  // Only the entries and their names are read: the names need not be sorted yet.
  const unsigned threads = reader_count();
  const Pick search = [&](const name_order::Snapshot& s) {
    // Only the page's slice is kept; every match is counted.
    const auto [begin, end] = slice(s.by_rowid().size(), request);
    auto found = s.matching([&match](const char* name) { return match.matches(name); }, begin, end, threads);
    return Picked{found.total, std::move(found.slots)};
  };
  return page_of(ctx, request, std::nullopt, search, &search);
}

}  // namespace orvel_depot_lib::gfile
