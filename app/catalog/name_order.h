// Name order: the catalog's finished entries (status 1) with their opened names, kept in memory for the
// unlocked session so that name-ordered pages, name searches and previous/next need not open and sort
// a whole folder on every call.
//
// A Snapshot is read whole once and from then on follows every committed change in place:
// the catalog hands the row ids each write changed to the cache (Database::set_change_listener), the
// rows are read again by id and replace what the snapshot held for them. A Snapshot holds each finished
// entry once, in row id order, and each folder's entries in the two name orders (opened names in byte
// order, ascending or descending; equal names in row id order either way), by mtime and by size. An
// entry is a fixed record; its id and name lie in a text store of blocks that never move, so a million
// entries cost no heap block each. The first reading may hand its parts in any order; the orders are
// sorted once it ends, on several threads.
//
// A build may begin while the catalog is locked: it reads and orders at once what needs no key (the
// rows with their names as stored, sealed), then waits for the unlock to open the names in place and
// order them, so that an unlock leaves only that to wait for. Until then it holds no opened name.
//
// The cache keeps at most one snapshot, built on the cache's own thread; callers that come while it is
// being built wait for it (bounded), or only until its names are open when they read nothing but the
// entries and their names (read_opened). Changes committed while it is built are noted and applied
// when the build ends, so the finished snapshot is the catalog as it is then. It holds opened names, so it is
// dropped with the column cipher when the key cells are reset, a snapshot whose names were opened under
// an older key generation is refused, and the names are wiped when a snapshot goes away. Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/bytes.h"

namespace orvel_depot_lib {
class AppContext;
}

namespace orvel_depot_lib::name_order {

// One catalog row as the snapshot reads it, in any status.
struct Row {
  std::int64_t rowid = 0;
  std::optional<std::string> id;
  std::optional<std::string> pid;  // none: the entry lies in no folder
  std::optional<std::int64_t> file_type;
  std::optional<std::int64_t> mtime;
  std::optional<std::int64_t> size;
  bool finished = false;  // status 1
  std::string name;       // the opened name; "" for an entry without one
  // `name` holds the stored bytes of a sealed name, to be opened (Snapshot::open_names).
  bool sealed = false;
};

// Opens the stored bytes of sealed names, several at a time: `stored[i]` into `opened[i]` (never longer),
// with `opens[i]` false when they do not open, and the name is then those bytes as they are. The spans
// are equally long. Called from several threads at once.
using OpenNames =
    std::function<void(std::span<const ByteView> stored, std::span<Bytes> opened, std::span<bool> opens)>;

inline constexpr std::uint32_t NO_FOLDER = 0xFFFF'FFFF;

// One finished entry as the snapshot keeps it. Its id and opened name lie in the snapshot's text store
// (Snapshot::id_of, Snapshot::name_of): a million entries must not cost two heap blocks each.
struct Entry {
  std::int64_t rowid = 0;
  std::int64_t file_type = 0;
  std::int64_t mtime = 0;
  std::int64_t size = 0;
  std::uint32_t block = 0;  // where the text lies: block, offset in it, lengths
  std::uint32_t offset = 0;
  std::uint32_t id_size = 0;
  std::uint32_t name_size = 0;
  std::uint32_t folder = NO_FOLDER;
  bool kept = false;  // false: a free slot, with no text and no folder
  bool has_file_type = false;
  bool has_mtime = false;
  bool has_size = false;
  bool sealed = false;  // the name in the text store is still sealed
};

// The texts of a snapshot's entries (id, then name, then a NUL, so that a name can be handed to C
// functions as it is), in blocks that never move once written: growing the store copies no text.
// A text that is replaced is wiped at once and counted as dead; Snapshot compacts the store when the
// dead outweigh the live. Not thread-safe.
class TextStore {
 public:
  TextStore() = default;
  ~TextStore();
  TextStore(const TextStore&) = delete;
  TextStore& operator=(const TextStore&) = delete;
  TextStore(TextStore&&) noexcept = default;
  TextStore& operator=(TextStore&&) noexcept;

  // Writes `id` and `name` and points `e` at them.
  void put(Entry& e, std::string_view id, std::string_view name);
  // Wipes the text `e` points at and counts it as dead.
  void drop(const Entry& e);
  // Writes `name`, at most as long as the name `e` points at, over it, wiping what is left of the old
  // one. Safe at once on several threads for different entries; the bytes freed are counted by
  // note_dead.
  void overwrite_name(Entry& e, std::string_view name);
  void note_dead(std::size_t bytes);
  // Takes every block of `other` in after its own, texts unmoved; the number the first of them now has.
  std::uint32_t adopt(TextStore&& other);
  std::string_view id(const Entry& e) const { return {blocks_[e.block].data.get() + e.offset, e.id_size}; }
  std::string_view name(const Entry& e) const {
    return {blocks_[e.block].data.get() + e.offset + e.id_size, e.name_size};
  }
  std::size_t live_bytes() const { return live_; }
  std::size_t dead_bytes() const { return dead_; }

 private:
  struct Block {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    std::size_t used = 0;
  };
  void wipe_all();

  std::vector<Block> blocks_;
  std::size_t live_ = 0;
  std::size_t dead_ = 0;
};

// The orders a folder's entries are kept in.
enum class Order { NameAscending, NameDescending, Mtime, Size };

// An entry as the name sort sees it, and the sorts of a reading (name_order.cpp).
struct NameKey;
class SortPlan;

// Finished entries of the first reading gathered by one reader apart from the snapshot, so that readers
// on several threads need not take turns; Snapshot::add_part takes a part in whole without copying its
// texts. Not thread-safe.
class ReadPart {
 public:
  // Makes room for `entries` entries, so that adding copies none.
  void reserve(std::size_t entries) { entries_.reserve(entries); }
  // Adds rows, each once, in any order; only finished ones are kept. False for a finished row without
  // its id: such a catalog cannot be served.
  bool add(std::vector<Row> rows);

 private:
  friend class Snapshot;
  std::uint32_t pid_index(const std::string& pid);

  std::vector<Entry> entries_;  // an entry's folder is an index into pids_
  TextStore texts_;
  std::vector<std::string> pids_;
  std::unordered_map<std::string, std::uint32_t> pid_indexes_;
  std::uint32_t last_pid_ = NO_FOLDER;
  std::int64_t top_rowid_ = 0;
};

// Not thread-safe: the cache guards it.
class Snapshot {
 public:
  Snapshot() = default;
  ~Snapshot();
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;

  // Makes room for `entries` entries before the first reading, so that adding copies none.
  void reserve(std::size_t entries);
  // Adds rows of the first reading, in any order of parts but each row once; only finished ones are
  // kept. False for a finished row without its id: such a catalog cannot be served.
  bool add_read(std::vector<Row> rows);
  // Adds the entries of a reader's part of the first reading.
  void add_part(ReadPart part);
  // Puts the entries added by add_read and add_part into their folders' orders, sorting on up to
  // `threads` threads: order_columns, then order_names. Every name must be open.
  void finish_reading(unsigned threads = 1);
  // The orders that need no name: by row id, mtime and size, and the recent files.
  void order_columns(unsigned threads = 1);
  // Opens every sealed name in place through `open`, on up to `threads` threads.
  void open_names(const OpenNames& open, unsigned threads = 1);
  // The name orders of every folder. It writes nothing but those orders: the entries, their texts and
  // the row id order may be read meanwhile from other threads (SnapshotCache::open_for_search).
  void order_names(unsigned threads = 1);
  // Called by every thread of order_columns, open_names and order_names before each piece of work it
  // takes (a piece takes some tens of milliseconds at most), so that a build can step aside.
  void set_step_aside(std::function<void()> step_aside) { step_aside_ = std::move(step_aside); }
  // Replaces what the snapshot holds for rows `rowids` by `rows`, their state now (a row id without a
  // row was deleted). False for a finished row without its id, after which the snapshot must go.
  bool apply(const std::vector<std::int64_t>& rowids, std::vector<Row> rows);

  // Positions (slots) of folder `pid`'s entries in `order`; empty for a folder without entries.
  const std::vector<std::uint32_t>& folder(std::string_view pid, Order order) const;
  const std::vector<std::uint32_t>& folder(std::string_view pid, bool descending) const {
    return folder(pid, descending ? Order::NameDescending : Order::NameAscending);
  }
  // The first `count` entries of folder `pid` in name order, as folder(pid, descending) begins, chosen
  // from the entries and their names alone, so that they may be read while order_names sorts; on up to
  // `threads` threads.
  std::vector<std::uint32_t> first_by_name(std::string_view pid, bool descending, std::size_t count,
                                           unsigned threads = 1) const;
  // The entries whose opened name `accepts` takes, in row id order: how many there are, and the slots
  // of those at places [begin, end) among them. The names are read on up to `threads` threads, which
  // call `accepts` at once (with the name, a NUL after it). Only the entries and their names are read,
  // so it may run while order_names sorts.
  struct Matches {
    std::size_t total = 0;
    std::vector<std::uint32_t> slots;
  };
  using AcceptName = std::function<bool(const char* name)>;
  Matches matching(const AcceptName& accepts, std::size_t begin, std::size_t end, unsigned threads = 1) const;
  // Every finished file (file type other than 0) by mtime, ascending.
  const std::vector<std::uint32_t>& recent() const { return recent_; }
  const Entry& entry(std::uint32_t slot) const { return entries_[slot]; }
  std::string_view id_of(const Entry& e) const { return texts_.id(e); }
  // The opened name; a NUL follows it in memory.
  std::string_view name_of(const Entry& e) const { return texts_.name(e); }
  // The slot of the entry with row id `rowid`, when the snapshot keeps it.
  std::optional<std::uint32_t> slot_of(std::int64_t rowid) const;
  // Whether the entry at `a` comes before the one at `b` in the name order (descending when told); equal
  // names in row id order either way. Reads only the entries and their names.
  bool name_comes_before(std::uint32_t a, std::uint32_t b, bool descending) const {
    return descending ? name_after(a, b) : name_before(a, b);
  }
  // Where the entry at `self` stands in folder `pid`'s name order (descending when told) among the
  // folder's other entries with a file type in [lower, upper): how many of them come before it, and the
  // nearest before and after it. Without `self`, all of them count as before, and `before` is the last.
  // Chosen from the entries and their names alone, so that it may run while order_names sorts; on up to
  // `threads` threads.
  struct NamePlace {
    std::size_t ahead = 0;
    std::optional<std::uint32_t> before;
    std::optional<std::uint32_t> after;
  };
  NamePlace place_by_name(std::string_view pid, std::optional<std::uint32_t> self, bool descending,
                          std::int32_t lower, std::int32_t upper, unsigned threads = 1) const;
  // Where `slot` stands in folder `pid`'s `order`; none when it is not there.
  std::optional<std::size_t> position(std::string_view pid, Order order, std::uint32_t slot) const;
  // Whether the entry at `slot` has a file type in [lower, upper), lower above INT32_MIN. Answered from
  // a compact copy of the types, so that a walk over a large folder reads no entries.
  bool type_within(std::uint32_t slot, std::int32_t lower, std::int32_t upper) const {
    return types_[slot] >= lower && types_[slot] < upper;
  }
  // Every entry as (row id, slot), in row id order.
  const std::vector<std::pair<std::int64_t, std::uint32_t>>& by_rowid() const { return by_rowid_; }
  // The highest row id the snapshot has seen in the table, finished or not.
  std::int64_t top_rowid() const { return top_rowid_; }
  void note_top_rowid(std::int64_t rowid) { top_rowid_ = std::max(top_rowid_, rowid); }

 private:
  struct Folder {
    std::vector<std::uint32_t> ascending;
    std::vector<std::uint32_t> descending;
    std::vector<std::uint32_t> by_mtime;
    std::vector<std::uint32_t> by_size;
  };

  std::uint32_t folder_of(const std::string& pid);
  std::uint32_t new_slot();
  void drop_slot(std::uint32_t slot);
  void leave_folders(const std::vector<std::uint32_t>& slots);
  void enter_folders(const std::vector<std::uint32_t>& slots);
  void fill_entry(std::uint32_t slot, Row& row);
  bool name_before(std::uint32_t a, std::uint32_t b) const;
  bool name_after(std::uint32_t a, std::uint32_t b) const;
  void compact_texts();
  // Adds to `plan` the sort of the folder's entries by name.
  void add_name_sort(SortPlan& plan, Folder& folder, unsigned threads) const;
  // Makes `sorted` (keys of every entry of the folder, in name order) the folder's name orders.
  void take_name_order(Folder& folder, const NameKey* sorted, std::size_t size, unsigned threads) const;
  void fill_descending(Folder& folder, const std::vector<std::uint8_t>& repeats) const;
  // Adds to `plan` the sort of `order` by the column `key(entry)` gives.
  template <class Key>
  void add_column_sort(SortPlan& plan, std::vector<std::uint32_t>& order, Key key) const;

  std::vector<Entry> entries_;  // by slot; a free slot has no text and no folder
  std::vector<std::int32_t> types_;  // file types by slot, clamped to 32 bits; INT32_MIN when absent
  TextStore texts_;
  std::vector<std::uint32_t> free_slots_;
  std::vector<std::pair<std::int64_t, std::uint32_t>> by_rowid_;
  std::unordered_map<std::string, std::uint32_t> folder_ids_;
  std::vector<Folder> folders_;
  std::vector<std::uint32_t> recent_;
  std::int64_t top_rowid_ = 0;
  std::function<void()> step_aside_;
};

// Reads the rows with these ids as they are now (Row per row that exists); none when it fails.
using ReadRows = std::function<std::optional<std::vector<Row>>(const std::vector<std::int64_t>& rowids)>;

class SnapshotCache {
 public:
  // The context must outlive the cache.
  explicit SnapshotCache(const AppContext& ctx) : ctx_(ctx) {}
  ~SnapshotCache();
  SnapshotCache(const SnapshotCache&) = delete;
  SnapshotCache& operator=(const SnapshotCache&) = delete;

  // Runs `fn(snapshot)` under the readers' lock when a snapshot is kept; false when none is.
  bool read(const std::function<void(const Snapshot&)>& fn) const;
  // Waits up to `bound` while a snapshot is being built; true when one is kept.
  bool wait_ready(std::chrono::milliseconds bound) const;
  bool holds_snapshot() const;
  // Whether a snapshot is being built now.
  bool building() const;

  // Hands `build` to the cache's thread when no snapshot is kept or being built, and the catalog has
  // changed since the last build that could not read it (`changes` counts the catalog's changes).
  // From then on the snapshot counts as being built, and changes are noted for it. `build` is given
  // the build's number, which its finish_build or fail_build names.
  void build_later(std::uint64_t changes, std::function<void(std::uint64_t build)> build) const;
  // From a build on the cache's thread: waits until `unlocked()` holds, asked again at every
  // note_unlocked, or the cache stops; false when it stopped.
  bool wait_for_unlock(const std::function<bool()>& unlocked) const;
  // A build that waits for the unlock looks again.
  void note_unlocked() const;
  // Keeps the snapshot of build `build`, whose names were opened under `key_generation`, after bringing
  // the changes noted meanwhile in through `read`; dropped when the key moved, the cache was wiped or
  // another build began meanwhile.
  void finish_build(std::uint64_t build, std::uint64_t key_generation, std::unique_ptr<Snapshot> snapshot,
                    const ReadRows& read) const;
  // From build `build` on the cache's thread, once every name of `snapshot` is open under
  // `key_generation` and before its name orders are sorted: from now until the build ends, read_opened
  // may read the entries and names of `snapshot` while the build sorts. Not done when the key moved, the
  // cache was wiped or another build began meanwhile.
  void open_for_search(std::uint64_t build, std::uint64_t key_generation, const Snapshot& snapshot) const;
  // Waits up to `bound` while a snapshot is being built and its names are not open; true when a snapshot
  // is kept or the one being built has its names open.
  bool wait_opened(std::chrono::milliseconds bound) const;
  // Runs `fn(snapshot)` on the snapshot being built whose names are open, while it is the catalog as it
  // is now: no change has been noted for it and it has seen the table up to row id `top_rowid`. `fn`
  // may read the entries, their names, the row id order, the column orders, matching and first_by_name
  // only (not the name orders); the build's sort steps aside while it runs. False otherwise.
  bool read_opened(std::int64_t top_rowid, const std::function<void(const Snapshot&)>& fn) const;
  // Ends build `build`, which failed; when the catalog cannot be served (`unreadable_at`, its change
  // count), no build starts again until the count moves.
  void fail_build(std::uint64_t build, std::optional<std::uint64_t> unreadable_at) const;
  // How many times the catalog was read whole.
  std::uint64_t whole_reads() const;

  // Brings the changed rows `rowids` into the kept snapshot (reading them through `read`), or notes
  // them for a build under way.
  void follow(const std::vector<std::int64_t>& rowids, const ReadRows& read) const;

  // Drops the kept snapshot now; key custody calls it on a key reset.
  void wipe() const;
  // Waits for a build under way and takes no further ones.
  void stop() const;

  // While a hold lasts (BuildsHeld), a build steps aside at its next step: the password check that
  // unlocks the catalog then has the processors to itself, rather than share them with the reading
  // and sorting a build does ahead of the unlock. Holds may overlap.
  void hold_builds() const;
  void release_builds() const;
  // Called by a build between its steps: returns once no hold lasts, or at once when the cache stops.
  void step_aside() const;
  // While a sort hold lasts (SortHeld), a build's name sort steps aside at its next piece, but its
  // reading and opening go on: an answer that waits for the names to open then reads them, and the rows
  // they lead to, without sharing the processors with the sort.
  void hold_sort() const;
  void release_sort() const;
  // Called by a build's name sort between its pieces: returns once no hold of either kind lasts, or at
  // once when the cache stops.
  void step_aside_sorting() const;

  // Tests: called on the cache's thread right before a build reads the catalog, and when a build has
  // read what needs no key and is about to wait for the unlock.
  void set_build_gate(std::function<void()> gate) const;
  void set_unlock_wait_gate(std::function<void()> gate) const;
  // Tests: called on the cache's thread once the names of a build are open for searches, before they
  // are sorted.
  void set_names_open_gate(std::function<void()> gate) const;

 private:
  enum class State { None, Building, Ready };
  void run_builds() const;
  void drop_locked() const;
  // Moves a count of holds by `by` under the workers' lock; a release wakes the builds that step aside.
  void change_holds(std::atomic<int>& holds, int by) const;

  const AppContext& ctx_;
  // Serialises the changes brought in (reading rows and applying them), so that they land in the
  // order they were read; taken before `data_mu_`.
  mutable std::mutex apply_mu_;
  mutable std::shared_mutex data_mu_;
  mutable std::condition_variable_any ready_cv_;
  mutable State state_ = State::None;
  mutable std::unique_ptr<Snapshot> kept_;
  // The snapshot of the build under way once its names are open, owned by the build; and the key
  // generation they were opened under.
  mutable const Snapshot* opened_ = nullptr;
  mutable std::uint64_t opened_generation_ = 0;
  mutable std::vector<std::int64_t> noted_;  // changes during a build
  mutable std::uint64_t builds_ = 0;    // builds handed out so far
  mutable std::uint64_t build_id_ = 0;  // the one under way
  mutable std::optional<std::uint64_t> unreadable_at_;
  mutable std::uint64_t whole_reads_ = 0;

  mutable std::mutex worker_mu_;
  mutable std::condition_variable worker_cv_;
  mutable std::function<void()> pending_;
  mutable std::function<void()> build_gate_;
  mutable std::function<void()> unlock_wait_gate_;
  mutable std::function<void()> names_open_gate_;
  mutable bool stopping_ = false;
  mutable std::thread worker_;
  mutable std::atomic<int> holds_{0};  // changed under worker_mu_, read without it on the way past
  mutable std::atomic<int> sort_holds_{0};  // the same
};

// Takes a hold of the cache (`Hold`) for as long as it lives, and lets it go (`Release`).
template <void (SnapshotCache::*Hold)() const, void (SnapshotCache::*Release)() const>
class HeldFor {
 public:
  explicit HeldFor(const SnapshotCache& cache) : cache_(cache) { (cache_.*Hold)(); }
  ~HeldFor() { (cache_.*Release)(); }
  HeldFor(const HeldFor&) = delete;
  HeldFor& operator=(const HeldFor&) = delete;

 private:
  const SnapshotCache& cache_;
};

// Holds the cache's builds (SnapshotCache::hold_builds).
using BuildsHeld = HeldFor<&SnapshotCache::hold_builds, &SnapshotCache::release_builds>;
// Holds the name sort of the cache's builds (SnapshotCache::hold_sort).
using SortHeld = HeldFor<&SnapshotCache::hold_sort, &SnapshotCache::release_sort>;

}  // namespace orvel_depot_lib::name_order
