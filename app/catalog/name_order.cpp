#include "app/catalog/name_order.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <iterator>
#include <limits>

#include "app/catalog/key_custody.h"
#include "platform/memory/large_array.h"

namespace orvel_depot_lib::name_order {
namespace {

// Below this many changes in one folder, each is put in place by a binary search; above it, the folder's
// orders are rebuilt in one pass (a batch of a hundred thousand must not shift the vectors each time).
constexpr std::size_t SMALL_CHANGE = 32;

const std::vector<std::uint32_t>& no_entries() {
  static const std::vector<std::uint32_t> none;
  return none;
}

// Byte order of the names, equal names in row id order: the one name order that the sort builds and
// every look-up in it (previous/next, the place of a changed entry) searches by.
bool name_then_rowid_before(std::string_view a, std::int64_t rowid_a, std::string_view b, std::int64_t rowid_b) {
  if (const int c = a.compare(b); c != 0) return c < 0;
  return rowid_a < rowid_b;
}

// An absent value first, then by value; equal values in row id order.
bool key_before(bool has_a, std::int64_t a, bool has_b, std::int64_t b, std::int64_t rowid_a, std::int64_t rowid_b) {
  if (has_a != has_b) return !has_a;
  if (has_a && a != b) return a < b;
  return rowid_a < rowid_b;
}

bool mtime_before(const Entry& a, const Entry& b) {
  return key_before(a.has_mtime, a.mtime, b.has_mtime, b.mtime, a.rowid, b.rowid);
}

bool size_before(const Entry& a, const Entry& b) {
  return key_before(a.has_size, a.size, b.has_size, b.size, a.rowid, b.rowid);
}

// Files are what the list of recent files shows: entries whose file type is known and not 0.
bool is_file(const Entry& e) { return e.has_file_type && e.file_type != 0; }

constexpr std::int32_t NO_TYPE = std::numeric_limits<std::int32_t>::min();

// The entry's file type as the compact copy keeps it: clamped to 32 bits, NO_TYPE when absent.
std::int32_t type_key(const Entry& e) {
  if (!e.has_file_type) return NO_TYPE;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(e.file_type, std::numeric_limits<std::int32_t>::min() + 1,
                                                            std::numeric_limits<std::int32_t>::max()));
}

// The columns of a finished row that has its id; text and folder are the caller's.
void fill_columns(Entry& e, const Row& row) {
  e.rowid = row.rowid;
  e.kept = true;
  e.has_file_type = row.file_type.has_value();
  e.file_type = row.file_type.value_or(0);
  e.has_mtime = row.mtime.has_value();
  e.mtime = row.mtime.value_or(0);
  e.has_size = row.size.has_value();
  e.size = row.size.value_or(0);
  e.sealed = row.sealed;
}

// Text blocks hold this much at least; a longer text gets a block of its own size.
constexpr std::size_t TEXT_BLOCK = std::size_t{1} << 20;

template <class Less>
void erase_sorted(std::vector<std::uint32_t>& order, std::uint32_t slot, Less less) {
  auto it = std::lower_bound(order.begin(), order.end(), slot, less);
  if (it == order.end() || *it != slot) it = std::find(order.begin(), order.end(), slot);
  if (it != order.end()) order.erase(it);
}

// Takes `slots` out of `order`: one by one when few, else in one pass.
template <class Less>
void remove_slots(std::vector<std::uint32_t>& order, std::vector<std::uint32_t> slots, Less less) {
  if (slots.size() <= SMALL_CHANGE) {
    for (std::uint32_t slot : slots) erase_sorted(order, slot, less);
    return;
  }
  std::ranges::sort(slots);
  std::erase_if(order, [&slots](std::uint32_t slot) { return std::ranges::binary_search(slots, slot); });
}

// Puts `slots` into `order` where `less` places them: one by one when few, else by one merge.
template <class Less>
void insert_slots(std::vector<std::uint32_t>& order, std::vector<std::uint32_t> slots, Less less) {
  if (slots.size() <= SMALL_CHANGE) {
    for (std::uint32_t slot : slots) order.insert(std::upper_bound(order.begin(), order.end(), slot, less), slot);
    return;
  }
  std::ranges::sort(slots, less);
  const auto middle = static_cast<std::ptrdiff_t>(order.size());
  order.insert(order.end(), slots.begin(), slots.end());
  std::inplace_merge(order.begin(), order.begin() + middle, order.end(), less);
}

// The eight name bytes from `depth` as a big-endian number, zeros past the end of the name.
std::uint64_t head_at(std::string_view name, std::size_t depth) {
  std::uint64_t head = 0;
  for (std::size_t b = 0; b < 8; ++b) {
    const std::size_t i = depth + b;
    head = (head << 8) | (i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0u);
  }
  return head;
}

}  // namespace

// One entry in the name sort: the eight name bytes the present level compares, the name, the tie. A
// plain record, so that a large sort's keys can be written by the threads that sort them.
struct NameKey {
  std::uint64_t head;
  const char* text;
  std::int64_t rowid;
  std::uint32_t size;
  std::uint32_t slot;

  std::string_view name() const { return {text, size}; }
};

namespace {

// Sorts `keys`, whose names agree on their first `depth` bytes, into byte order of the names (equal
// names in row id order): by the next eight bytes; among equal ones, the names that end within them
// first (each is a prefix of the longer ones) by length and row id, then the names that go on, sorted
// by the eight bytes after. Each level is one sort over contiguous keys; the names are read only to
// take their next eight bytes, so a library whose names share a long prefix costs a level per eight
// shared bytes rather than a string comparison per pair.
void sort_names(NameKey* keys, std::size_t count, std::size_t depth) {
  for (std::size_t i = 0; i < count; ++i) keys[i].head = head_at(keys[i].name(), depth);
  const std::size_t window = depth + 8;
  std::sort(keys, keys + count, [window](const NameKey& a, const NameKey& b) {
    if (a.head != b.head) return a.head < b.head;
    const bool a_ends = a.size <= window;
    const bool b_ends = b.size <= window;
    if (a_ends != b_ends) return a_ends;
    if (!a_ends) return false;  // both go on: the next level orders them
    if (a.size != b.size) return a.size < b.size;
    return a.rowid < b.rowid;
  });
  for (std::size_t i = 0; i < count;) {
    std::size_t j = i + 1;
    while (j < count && keys[j].head == keys[i].head) ++j;
    // Within a run of equal heads, the names that go on stand at its end.
    std::size_t first_on = j;
    while (first_on > i && keys[first_on - 1].size > window) --first_on;
    if (j - first_on > 1) sort_names(keys + first_on, j - first_on, window);
    i = j;
  }
}

// What every thread of a sort or an opening calls before each task it takes (Snapshot::set_step_aside);
// empty: nothing.
using StepAside = std::function<void()>;

// Runs every task, on up to `threads` threads.
void run_all(std::vector<std::function<void()>>& tasks, unsigned threads, const StepAside& step_aside) {
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < tasks.size(); i = next++) {
      if (step_aside) step_aside();
      tasks[i]();
    }
  };
  std::vector<std::thread> helpers;
  const std::size_t extra = std::min<std::size_t>(threads > 0 ? threads - 1 : 0, tasks.size());
  for (std::size_t t = 1; t < extra + 1 && t < tasks.size(); ++t) helpers.emplace_back(work);
  work();
  for (std::thread& helper : helpers) helper.join();
}

// How many pieces for_pieces cuts [0, count) into: pieces of at least `least`, one per thread at most.
std::size_t piece_count(std::size_t count, unsigned threads, std::size_t least) {
  return std::clamp<std::size_t>(count / std::max<std::size_t>(least, 1), 1, std::max(threads, 1u));
}

// Runs `fn(piece, begin, end)` over [0, count) cut into piece_count about equal pieces, numbered in
// order, on up to `threads` threads.
template <class Fn>
void for_numbered_pieces(std::size_t count, unsigned threads, std::size_t least, const StepAside& step_aside,
                         Fn fn) {
  const std::size_t pieces = piece_count(count, threads, least);
  std::vector<std::function<void()>> tasks;
  for (std::size_t p = 0; p < pieces; ++p) {
    tasks.emplace_back(
        [&fn, p, begin = count * p / pieces, end = count * (p + 1) / pieces] { fn(p, begin, end); });
  }
  run_all(tasks, threads, step_aside);
}

// Runs `fn(begin, end)` over [0, count) cut into about equal pieces, on up to `threads` threads.
template <class Fn>
void for_pieces(std::size_t count, unsigned threads, std::size_t least, const StepAside& step_aside, Fn fn) {
  for_numbered_pieces(count, threads, least, step_aside,
                      [&fn](std::size_t, std::size_t begin, std::size_t end) { fn(begin, end); });
}

// An order at least this large is sorted in slices on several threads, then merged.
constexpr std::size_t SLICED_FOLDER = 50'000;
// A merge is cut into pieces of at least this many keys, merged at once.
constexpr std::size_t MERGE_PIECE = 10'000;
// Names are opened in pieces of at least this many entries at once.
constexpr std::size_t OPEN_PIECE = 5'000;
// Names handed to the opener at once: enough for it to open several side by side.
constexpr std::size_t NAMES_OPENED_AT_ONCE = 32;
// The first entries of a folder by name are chosen in pieces of at least this many slots at once.
constexpr std::size_t FIRST_PIECE = 20'000;
// A search reads names in pieces of at least this many entries at once.
constexpr std::size_t MATCH_PIECE = 50'000;
// The matches a piece of a search keeps before it knows where the page falls: enough for the first
// pages, without holding every match of a broad key word per piece.
constexpr std::size_t MATCHES_KEPT = 4'096;

bool name_key_before(const NameKey& a, const NameKey& b) {
  return name_then_rowid_before(a.name(), a.rowid, b.name(), b.rowid);
}

// An entry as a column order's sort sees it: presence and value of the column, the tie.
struct ColumnKey {
  std::int64_t value;
  std::int64_t rowid;
  std::uint32_t slot;
  bool has;
};

bool column_key_before(const ColumnKey& a, const ColumnKey& b) {
  return key_before(a.has, a.value, b.has, b.value, a.rowid, b.rowid);
}

// How many of the first `k` keys of the merge of sorted a[0, na) and b[0, nb) come from `a`, in
// std::merge's order (of equal keys, a's first).
template <class Key, class Less>
std::size_t merge_split(const Key* a, std::size_t na, const Key* b, std::size_t nb, std::size_t k, const Less& less) {
  std::size_t lo = k > nb ? k - nb : 0;
  std::size_t hi = std::min(k, na);
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (less(b[k - mid - 1], a[mid])) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

// Keys of a large sort: written and sorted by slices on several threads, so not set up front.
template <class Key>
using KeyArray = memory::LargeArray<Key>;

// Merges the sorted runs [bounds[i], bounds[i + 1]) of the `size` keys into one order, left in `keys`:
// neighbouring runs round after round, each merge cut at equal distances of its output into pieces
// merged at once on up to `threads` threads, so that the last round, one merge of everything, is not
// left to one thread.
template <class Key, class Less>
void merge_runs(KeyArray<Key>& keys, std::size_t size, std::vector<std::size_t> bounds, const Less& less,
                unsigned threads, const StepAside& step_aside) {
  if (bounds.size() <= 2) return;
  KeyArray<Key> spare(size);
  while (bounds.size() > 2) {
    std::vector<std::function<void()>> pieces;
    std::vector<std::size_t> merged{0};
    for (std::size_t i = 0; i + 1 < bounds.size(); i += 2) {
      const std::size_t begin = bounds[i];
      const std::size_t middle = bounds[i + 1];
      const std::size_t end = i + 2 < bounds.size() ? bounds[i + 2] : middle;  // a last run alone is copied
      const std::size_t total = end - begin;
      const std::size_t count = std::clamp<std::size_t>(total / MERGE_PIECE, 1, std::max(threads, 1u));
      for (std::size_t p = 0; p < count; ++p) {
        pieces.emplace_back([a = keys.get() + begin, b = keys.get() + middle, out = spare.get() + begin, &less,
                             na = middle - begin, nb = end - middle, from = total * p / count,
                             to = total * (p + 1) / count] {
          const std::size_t a_from = merge_split(a, na, b, nb, from, less);
          const std::size_t a_to = merge_split(a, na, b, nb, to, less);
          std::merge(a + a_from, a + a_to, b + (from - a_from), b + (to - a_to), out + from, less);
        });
      }
      merged.push_back(end);
    }
    run_all(pieces, threads, step_aside);
    keys.swap(spare);
    bounds = std::move(merged);
  }
}

}  // namespace

// The sorts of many orders at once, on up to `threads` threads: a small order is one task; a large one is
// cut into slices sorted as tasks of their own, and merged (each merge on every thread) once every task
// is done, so that one large folder does not keep a thread busy long after the others end.
class SortPlan {
 public:
  SortPlan(unsigned threads, StepAside step_aside)
      : threads_(std::max(threads, 1u)), step_aside_(std::move(step_aside)) {}

  void add(std::function<void()> task) { tasks_.push_back(std::move(task)); }

  // Sorts the keys `key_at(i)` gives for i in [0, size), with `sort_slice(first, count)` per slice and
  // `less` for the merges, then hands them to `take(sorted)`. Each task writes the keys it sorts, so
  // that making them is spread over the threads too, and only the large sorts hold theirs all along.
  template <class KeyAt, class SortSlice, class Less, class Take>
  void add_keys(std::size_t size, KeyAt key_at, SortSlice sort_slice, Less less, Take take) {
    using Key = decltype(key_at(std::size_t{0}));
    if (threads_ == 1 || size < SLICED_FOLDER) {
      tasks_.emplace_back([size, key_at, sort_slice, take] {
        std::vector<Key> keys;
        keys.reserve(size);
        for (std::size_t i = 0; i < size; ++i) keys.push_back(key_at(i));
        sort_slice(keys.data(), keys.size());
        take(keys.data());
      });
      return;
    }
    auto held = std::make_shared<KeyArray<Key>>(size);
    std::vector<std::size_t> bounds;
    for (unsigned i = 0; i <= threads_; ++i) bounds.push_back(size * i / threads_);
    for (unsigned i = 0; i < threads_; ++i) {
      tasks_.emplace_back([keys = held->get(), begin = bounds[i], end = bounds[i + 1], key_at, sort_slice] {
        for (std::size_t j = begin; j < end; ++j) keys[j] = key_at(j);
        sort_slice(keys + begin, end - begin);
      });
    }
    merges_.emplace_back([this, held, size, bounds, less, take, threads = threads_] {
      merge_runs(*held, size, bounds, less, threads, step_aside_);
      take(held->get());
    });
  }

  void run() {
    run_all(tasks_, threads_, step_aside_);

    tasks_.clear();
    for (auto& merge : merges_) {
      merge();
      merge = nullptr;  // its keys go now
    }
    merges_.clear();
  }

 private:
  unsigned threads_;
  StepAside step_aside_;
  std::vector<std::function<void()>> tasks_;
  std::vector<std::function<void()>> merges_;
};

namespace {

}  // namespace

TextStore::~TextStore() { wipe_all(); }

TextStore& TextStore::operator=(TextStore&& other) noexcept {
  if (this != &other) {
    wipe_all();
    blocks_ = std::move(other.blocks_);
    live_ = other.live_;
    dead_ = other.dead_;
    other.blocks_.clear();
    other.live_ = other.dead_ = 0;
  }
  return *this;
}

void TextStore::wipe_all() {
  for (Block& b : blocks_) sodium_memzero(b.data.get(), b.used);
}

void TextStore::put(Entry& e, std::string_view id, std::string_view name) {
  const std::size_t need = id.size() + name.size() + 1;
  if (blocks_.empty() || blocks_.back().size - blocks_.back().used < need) {
    const std::size_t size = std::max(TEXT_BLOCK, need);
    // Written before it is read: no zeroing of a whole block first.
    blocks_.push_back({std::make_unique_for_overwrite<char[]>(size), size, 0});
  }
  Block& b = blocks_.back();
  char* at = b.data.get() + b.used;
  std::memcpy(at, id.data(), id.size());
  std::memcpy(at + id.size(), name.data(), name.size());
  at[id.size() + name.size()] = '\0';
  e.block = static_cast<std::uint32_t>(blocks_.size() - 1);
  e.offset = static_cast<std::uint32_t>(b.used);
  e.id_size = static_cast<std::uint32_t>(id.size());
  e.name_size = static_cast<std::uint32_t>(name.size());
  b.used += need;
  live_ += need;
}

void TextStore::drop(const Entry& e) {
  const std::size_t size = std::size_t{e.id_size} + e.name_size + 1;
  sodium_memzero(blocks_[e.block].data.get() + e.offset, size);
  live_ -= size;
  dead_ += size;
}

void TextStore::overwrite_name(Entry& e, std::string_view name) {
  char* at = blocks_[e.block].data.get() + e.offset + e.id_size;
  if (!name.empty()) std::memcpy(at, name.data(), name.size());  // an empty name may have no data
  // The old name's rest is wiped; the NUL that ended it stays, so one follows the new name too.
  sodium_memzero(at + name.size(), e.name_size - name.size());
  e.name_size = static_cast<std::uint32_t>(name.size());
}

void TextStore::note_dead(std::size_t bytes) {
  live_ -= bytes;
  dead_ += bytes;
}

std::uint32_t TextStore::adopt(TextStore&& other) {
  const auto first = static_cast<std::uint32_t>(blocks_.size());
  blocks_.insert(blocks_.end(), std::make_move_iterator(other.blocks_.begin()), std::make_move_iterator(other.blocks_.end()));
  live_ += other.live_;
  dead_ += other.dead_;
  other.blocks_.clear();
  other.live_ = other.dead_ = 0;
  return first;
}

std::uint32_t ReadPart::pid_index(const std::string& pid) {
  // Rows read in row id order mostly come folder by folder.
  if (last_pid_ < pids_.size() && pids_[last_pid_] == pid) return last_pid_;
  auto [it, added] = pid_indexes_.try_emplace(pid, static_cast<std::uint32_t>(pids_.size()));
  if (added) pids_.push_back(pid);
  last_pid_ = it->second;
  return last_pid_;
}

bool ReadPart::add(std::vector<Row> rows) {
  for (Row& row : rows) {
    top_rowid_ = std::max(top_rowid_, row.rowid);
    if (!row.finished) continue;
    if (!row.id) return false;
    Entry& e = entries_.emplace_back();
    texts_.put(e, *row.id, row.name);
    // Sealed bytes are as the file stores them: only an opened name is wiped.
    if (!row.sealed) sodium_memzero(row.name.data(), row.name.size());
    fill_columns(e, row);
    e.folder = row.pid ? pid_index(*row.pid) : NO_FOLDER;
  }
  return true;
}

Snapshot::~Snapshot() = default;

std::uint32_t Snapshot::folder_of(const std::string& pid) {
  auto [it, added] = folder_ids_.try_emplace(pid, static_cast<std::uint32_t>(folders_.size()));
  if (added) folders_.emplace_back();
  return it->second;
}

std::uint32_t Snapshot::new_slot() {
  if (!free_slots_.empty()) {
    const std::uint32_t slot = free_slots_.back();
    free_slots_.pop_back();
    return slot;
  }
  entries_.emplace_back();
  types_.push_back(NO_TYPE);
  return static_cast<std::uint32_t>(entries_.size() - 1);
}

void Snapshot::drop_slot(std::uint32_t slot) {
  texts_.drop(entries_[slot]);
  entries_[slot] = Entry{};
  types_[slot] = NO_TYPE;
  free_slots_.push_back(slot);
}

// Fills `e` from a finished row that has its id; the folder is the caller's to place.
void Snapshot::fill_entry(std::uint32_t slot, Row& row) {
  Entry& e = entries_[slot];
  texts_.put(e, *row.id, row.name);
  if (!row.sealed) sodium_memzero(row.name.data(), row.name.size());
  fill_columns(e, row);
  e.folder = row.pid ? folder_of(*row.pid) : NO_FOLDER;
  types_[slot] = type_key(e);
}

// Writes the live texts into a new store and wipes the old one.
void Snapshot::compact_texts() {
  TextStore fresh;
  for (Entry& e : entries_) {
    if (!e.kept) continue;
    const std::string_view id = texts_.id(e);
    const std::string_view name = texts_.name(e);
    fresh.put(e, id, name);
  }
  texts_ = std::move(fresh);
}

void Snapshot::reserve(std::size_t entries) {
  entries_.reserve(entries);
  types_.reserve(entries);
  by_rowid_.reserve(entries);
}

bool Snapshot::add_read(std::vector<Row> rows) {
  ReadPart part;
  if (!part.add(std::move(rows))) return false;
  add_part(std::move(part));
  return true;
}

void Snapshot::add_part(ReadPart part) {
  const std::uint32_t first_block = texts_.adopt(std::move(part.texts_));
  std::vector<std::uint32_t> folders;
  folders.reserve(part.pids_.size());
  for (const std::string& pid : part.pids_) folders.push_back(folder_of(pid));
  note_top_rowid(part.top_rowid_);
  for (Entry& e : part.entries_) {
    e.block += first_block;
    if (e.folder != NO_FOLDER) e.folder = folders[e.folder];
    const auto slot = static_cast<std::uint32_t>(entries_.size());
    entries_.push_back(e);
    types_.push_back(type_key(e));
    if (e.folder != NO_FOLDER) folders_[e.folder].ascending.push_back(slot);
    if (is_file(e)) recent_.push_back(slot);
    by_rowid_.emplace_back(e.rowid, slot);
  }
}

void Snapshot::finish_reading(unsigned threads) {
  order_columns(threads);
  order_names(threads);
}

void Snapshot::order_columns(unsigned threads) {
  // Parts of the reading may have come in any order.
  if (!std::ranges::is_sorted(by_rowid_)) std::ranges::sort(by_rowid_);
  const auto mtime_key = [](const Entry& e) { return std::pair{e.has_mtime, e.mtime}; };
  const auto size_key = [](const Entry& e) { return std::pair{e.has_size, e.size}; };
  SortPlan plan(threads, step_aside_);
  for (Folder& f : folders_) {
    // The folder's entries as read, until order_names sorts them.
    f.by_mtime = f.ascending;
    f.by_size = f.ascending;
    add_column_sort(plan, f.by_mtime, mtime_key);
    add_column_sort(plan, f.by_size, size_key);
  }
  add_column_sort(plan, recent_, mtime_key);
  plan.run();
}

void Snapshot::open_names(const OpenNames& open, unsigned threads) {
  std::atomic<std::size_t> freed{0};
  for_pieces(entries_.size(), threads, OPEN_PIECE, step_aside_, [&](std::size_t begin, std::size_t end) {
    std::array<std::uint32_t, NAMES_OPENED_AT_ONCE> slots{};
    std::array<ByteView, NAMES_OPENED_AT_ONCE> stored{};
    std::array<Bytes, NAMES_OPENED_AT_ONCE> opened;
    std::array<bool, NAMES_OPENED_AT_ONCE> opens{};
    std::size_t shorter = 0;
    for (std::size_t i = begin; i < end;) {
      std::size_t count = 0;
      for (; i < end && count < NAMES_OPENED_AT_ONCE; ++i) {
        Entry& e = entries_[i];
        if (!e.kept || !e.sealed) continue;
        e.sealed = false;
        slots[count] = static_cast<std::uint32_t>(i);
        stored[count++] = as_bytes(texts_.name(e));
      }
      if (count == 0) continue;
      open(std::span(stored).first(count), std::span(opened).first(count), std::span(opens).first(count));
      for (std::size_t n = 0; n < count; ++n) {
        Entry& e = entries_[slots[n]];
        // A name that does not open is its stored bytes, as they are.
        if (!opens[n] || opened[n].size() > e.name_size) continue;
        shorter += e.name_size - opened[n].size();
        texts_.overwrite_name(e, as_text(opened[n]));
      }
    }
    for (Bytes& name : opened) {
      name.resize(name.capacity());
      sodium_memzero(name.data(), name.size());
    }
    freed += shorter;
  });
  texts_.note_dead(freed);
}

void Snapshot::order_names(unsigned threads) {
  SortPlan plan(threads, step_aside_);
  for (Folder& f : folders_) add_name_sort(plan, f, threads);
  plan.run();
}

void Snapshot::add_name_sort(SortPlan& plan, Folder& folder, unsigned threads) const {
  const std::size_t size = folder.ascending.size();
  plan.add_keys(
      size,
      [this, &folder](std::size_t i) {
        const std::uint32_t slot = folder.ascending[i];
        const Entry& e = entries_[slot];
        return NameKey{0, texts_.name(e).data(), e.rowid, e.name_size, slot};
      },
      [](NameKey* first, std::size_t count) { sort_names(first, count, 0); }, name_key_before,
      [this, &folder, size, threads](const NameKey* sorted) { take_name_order(folder, sorted, size, threads); });
}

// One sort over contiguous keys (presence, value, row id) instead of reaching the entries per comparison.
template <class Key>
void Snapshot::add_column_sort(SortPlan& plan, std::vector<std::uint32_t>& order, Key key) const {
  plan.add_keys(
      order.size(),
      [this, &order, key](std::size_t i) {
        const Entry& e = entries_[order[i]];
        const auto [has, value] = key(e);
        return ColumnKey{has ? value : 0, e.rowid, order[i], has};
      },
      [](ColumnKey* first, std::size_t count) { std::sort(first, first + count, column_key_before); },
      column_key_before, [&order](const ColumnKey* sorted) {
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = sorted[i].slot;
      });
}

void Snapshot::take_name_order(Folder& folder, const NameKey* sorted, std::size_t size, unsigned threads) const {
  // Which entries bear the name of the one before them: the runs the descending order keeps as they are.
  std::vector<std::uint8_t> repeats(size);
  for_pieces(size, threads, SLICED_FOLDER, step_aside_, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      folder.ascending[i] = sorted[i].slot;
      repeats[i] = i > 0 && sorted[i].name() == sorted[i - 1].name();
    }
  });
  fill_descending(folder, repeats);
}

// Descending: runs of equal names from the back of the ascending order, each run kept in row id order.
// `repeats[i]`: the ascending order's entry i bears the name of entry i - 1.
void Snapshot::fill_descending(Folder& folder, const std::vector<std::uint8_t>& repeats) const {
  const auto& up = folder.ascending;
  folder.descending.resize(up.size());
  std::size_t at = 0;
  for (std::size_t end = up.size(); end > 0;) {
    std::size_t begin = end - 1;
    while (begin > 0 && repeats[begin]) --begin;
    for (std::size_t i = begin; i < end; ++i) folder.descending[at++] = up[i];
    end = begin;
  }
}

bool Snapshot::name_before(std::uint32_t a, std::uint32_t b) const {
  return name_then_rowid_before(texts_.name(entries_[a]), entries_[a].rowid, texts_.name(entries_[b]), entries_[b].rowid);
}

// Descending names; equal names stay in row id order.
bool Snapshot::name_after(std::uint32_t a, std::uint32_t b) const {
  if (const int c = texts_.name(entries_[a]).compare(texts_.name(entries_[b])); c != 0) return c > 0;
  return entries_[a].rowid < entries_[b].rowid;
}

void Snapshot::leave_folders(const std::vector<std::uint32_t>& slots) {
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> by_folder;
  std::vector<std::uint32_t> files;
  for (std::uint32_t slot : slots) {
    if (entries_[slot].folder != NO_FOLDER) by_folder[entries_[slot].folder].push_back(slot);
    if (is_file(entries_[slot])) files.push_back(slot);
  }
  for (auto& [id, leaving] : by_folder) {
    Folder& f = folders_[id];
    remove_slots(f.ascending, leaving, [this](auto a, auto b) { return name_before(a, b); });
    remove_slots(f.descending, leaving, [this](auto a, auto b) { return name_after(a, b); });
    remove_slots(f.by_mtime, leaving, [this](auto a, auto b) { return mtime_before(entries_[a], entries_[b]); });
    remove_slots(f.by_size, leaving, [this](auto a, auto b) { return size_before(entries_[a], entries_[b]); });
  }
  remove_slots(recent_, files, [this](auto a, auto b) { return mtime_before(entries_[a], entries_[b]); });
}

void Snapshot::enter_folders(const std::vector<std::uint32_t>& slots) {
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> by_folder;
  std::vector<std::uint32_t> files;
  for (std::uint32_t slot : slots) {
    if (entries_[slot].folder != NO_FOLDER) by_folder[entries_[slot].folder].push_back(slot);
    if (is_file(entries_[slot])) files.push_back(slot);
  }
  for (auto& [id, entering] : by_folder) {
    Folder& f = folders_[id];
    insert_slots(f.ascending, entering, [this](auto a, auto b) { return name_before(a, b); });
    insert_slots(f.descending, entering, [this](auto a, auto b) { return name_after(a, b); });
    insert_slots(f.by_mtime, entering, [this](auto a, auto b) { return mtime_before(entries_[a], entries_[b]); });
    insert_slots(f.by_size, entering, [this](auto a, auto b) { return size_before(entries_[a], entries_[b]); });
  }
  insert_slots(recent_, files, [this](auto a, auto b) { return mtime_before(entries_[a], entries_[b]); });
}

bool Snapshot::apply(const std::vector<std::int64_t>& changed, std::vector<Row> rows) {
  std::vector<std::int64_t> rowids = changed;
  std::ranges::sort(rowids);
  rowids.erase(std::unique(rowids.begin(), rowids.end()), rowids.end());
  std::unordered_map<std::int64_t, Row*> now;
  now.reserve(rows.size());
  for (Row& row : rows) {
    if (row.finished && !row.id) return false;
    now[row.rowid] = &row;
  }

  // Every changed entry leaves its folder while its old name still places it.
  std::vector<std::optional<std::uint32_t>> slots;
  slots.reserve(rowids.size());
  std::vector<std::uint32_t> leaving;
  for (std::int64_t rowid : rowids) {
    slots.push_back(slot_of(rowid));
    if (slots.back()) leaving.push_back(*slots.back());
  }
  leave_folders(leaving);

  std::vector<std::int64_t> removed;
  std::vector<std::pair<std::int64_t, std::uint32_t>> added;
  std::vector<std::uint32_t> entering;
  for (std::size_t i = 0; i < rowids.size(); ++i) {
    const auto found = now.find(rowids[i]);
    Row* row = found == now.end() ? nullptr : found->second;
    if (row) note_top_rowid(row->rowid);
    if (!row || !row->finished) {
      if (slots[i]) {
        drop_slot(*slots[i]);
        removed.push_back(rowids[i]);
      }
      continue;
    }
    std::uint32_t slot = 0;
    if (slots[i]) {
      slot = *slots[i];
      texts_.drop(entries_[slot]);
    } else {
      slot = new_slot();
      added.emplace_back(row->rowid, slot);
    }
    fill_entry(slot, *row);
    entering.push_back(slot);
  }

  // `removed` and `added` are in row id order, as `rowids` is.
  if (!removed.empty()) {
    std::erase_if(by_rowid_, [&removed](const auto& p) { return std::ranges::binary_search(removed, p.first); });
  }
  if (!added.empty()) {
    const auto middle = static_cast<std::ptrdiff_t>(by_rowid_.size());
    by_rowid_.insert(by_rowid_.end(), added.begin(), added.end());
    std::inplace_merge(by_rowid_.begin(), by_rowid_.begin() + middle, by_rowid_.end());
  }
  enter_folders(entering);
  // Replaced texts stay behind wiped; once they outweigh the live ones, the store is written afresh.
  if (texts_.dead_bytes() > TEXT_BLOCK && texts_.dead_bytes() > texts_.live_bytes()) compact_texts();
  return true;
}

std::optional<std::uint32_t> Snapshot::slot_of(std::int64_t rowid) const {
  const auto it = std::ranges::lower_bound(by_rowid_, rowid, {}, &std::pair<std::int64_t, std::uint32_t>::first);
  if (it == by_rowid_.end() || it->first != rowid) return std::nullopt;
  return it->second;
}

std::optional<std::size_t> Snapshot::position(std::string_view pid, Order order, std::uint32_t slot) const {
  if (slot >= entries_.size() || !entries_[slot].kept) return std::nullopt;
  const std::vector<std::uint32_t>& in = folder(pid, order);
  const auto at = [&in](auto it) -> std::optional<std::size_t> {
    return static_cast<std::size_t>(it - in.begin());
  };
  const auto found = [&](auto less) -> std::optional<std::size_t> {
    const auto it = std::lower_bound(in.begin(), in.end(), slot, less);
    if (it != in.end() && *it == slot) return at(it);
    return std::nullopt;
  };
  switch (order) {
    case Order::NameAscending: return found([this](auto a, auto b) { return name_before(a, b); });
    case Order::NameDescending: return found([this](auto a, auto b) { return name_after(a, b); });
    case Order::Mtime: return found([this](auto a, auto b) { return mtime_before(entries_[a], entries_[b]); });
    case Order::Size: return found([this](auto a, auto b) { return size_before(entries_[a], entries_[b]); });
  }
  return std::nullopt;
}

std::vector<std::uint32_t> Snapshot::first_by_name(std::string_view pid, bool descending, std::size_t count,
                                                   unsigned threads) const {
  const auto it = folder_ids_.find(std::string(pid));
  if (it == folder_ids_.end() || count == 0) return {};
  const std::uint32_t id = it->second;
  const auto before = [this, descending](std::uint32_t a, std::uint32_t b) {
    return name_comes_before(a, b, descending);
  };
  // The best `count` of slots [from, to), in order. The best so far are kept as a heap, the last of
  // them on top; the entries are taken in slot order, which is the order of their texts in memory.
  const auto best_of = [&](std::size_t from, std::size_t to) {
    std::vector<std::uint32_t> best;
    best.reserve(std::min(count, to - from));
    for (auto slot = static_cast<std::uint32_t>(from); slot < to; ++slot) {
      const Entry& e = entries_[slot];
      if (!e.kept || e.folder != id) continue;
      if (best.size() < count) {
        best.push_back(slot);
        std::push_heap(best.begin(), best.end(), before);
      } else if (before(slot, best.front())) {
        std::pop_heap(best.begin(), best.end(), before);
        best.back() = slot;
        std::push_heap(best.begin(), best.end(), before);
      }
    }
    std::sort_heap(best.begin(), best.end(), before);
    return best;
  };
  // Pieces of the slots at once, then their best merged: the order is total, so the merge is the
  // order one pass would give.
  const std::size_t slots = entries_.size();
  std::vector<std::vector<std::uint32_t>> parts(piece_count(slots, threads, FIRST_PIECE));
  for_numbered_pieces(slots, threads, FIRST_PIECE, nullptr,
                      [&](std::size_t p, std::size_t from, std::size_t to) { parts[p] = best_of(from, to); });
  std::vector<std::uint32_t> best = std::move(parts[0]);
  for (std::size_t p = 1; p < parts.size(); ++p) {
    std::vector<std::uint32_t> merged;
    merged.reserve(std::min(count, best.size() + parts[p].size()));
    std::merge(best.begin(), best.end(), parts[p].begin(), parts[p].end(), std::back_inserter(merged),
               before);
    if (merged.size() > count) merged.resize(count);
    best.swap(merged);
  }
  return best;
}

Snapshot::NamePlace Snapshot::place_by_name(std::string_view pid, std::optional<std::uint32_t> self,
                                            bool descending, std::int32_t lower, std::int32_t upper,
                                            unsigned threads) const {
  const auto it = folder_ids_.find(std::string(pid));
  if (it == folder_ids_.end()) return {};
  const std::uint32_t id = it->second;
  const auto before = [this, descending](std::uint32_t a, std::uint32_t b) {
    return name_comes_before(a, b, descending);
  };
  // Slots [from, to) in slot order, which is the order of their texts in memory.
  const auto place_in = [&](std::size_t from, std::size_t to) {
    NamePlace place;
    for (auto slot = static_cast<std::uint32_t>(from); slot < to; ++slot) {
      const Entry& e = entries_[slot];
      if (!e.kept || e.folder != id || slot == self || !type_within(slot, lower, upper)) continue;
      if (!self || before(slot, *self)) {
        ++place.ahead;
        if (!place.before || before(*place.before, slot)) place.before = slot;
      } else if (!place.after || before(slot, *place.after)) {
        place.after = slot;
      }
    }
    return place;
  };
  const std::size_t slots = entries_.size();
  std::vector<NamePlace> parts(piece_count(slots, threads, FIRST_PIECE));
  for_numbered_pieces(
      slots, threads, FIRST_PIECE, nullptr,
      [&](std::size_t p, std::size_t from, std::size_t to) { parts[p] = place_in(from, to); });
  NamePlace place;
  for (const NamePlace& part : parts) {
    place.ahead += part.ahead;
    if (part.before && (!place.before || before(*place.before, *part.before))) place.before = part.before;
    if (part.after && (!place.after || before(*part.after, *place.after))) place.after = part.after;
  }
  return place;
}

Snapshot::Matches Snapshot::matching(const AcceptName& accepts, std::size_t begin, std::size_t end,
                                     unsigned threads) const {
  // Counts the matches among by_rowid_[from, to) and keeps the slots of those at places [skip, skip + take)
  // among them.
  const auto scan = [&](std::size_t from, std::size_t to, std::size_t skip, std::size_t take,
                        std::vector<std::uint32_t>& kept) {
    std::size_t count = 0;
    for (std::size_t i = from; i < to; ++i) {
      const std::uint32_t slot = by_rowid_[i].second;
      if (!accepts(name_of(entries_[slot]).data())) continue;
      if (count >= skip && count - skip < take) kept.push_back(slot);
      ++count;
    }
    return count;
  };
  // Each piece counts its matches and keeps its first ones, enough for the first pages, at once.
  struct Piece {
    std::size_t from = 0, to = 0, count = 0;
    std::vector<std::uint32_t> first;
  };
  const std::size_t size = by_rowid_.size();
  std::vector<Piece> parts(piece_count(size, threads, MATCH_PIECE));
  const std::size_t keep = std::min(end, MATCHES_KEPT);
  for_numbered_pieces(size, threads, MATCH_PIECE, nullptr,
                      [&](std::size_t p, std::size_t from, std::size_t to) {
                        Piece& piece = parts[p];
                        piece.from = from;
                        piece.to = to;
                        piece.count = scan(from, to, 0, keep, piece.first);
                      });
  // The pieces in row id order: a page further on than a piece kept is read again from that piece.
  Matches out;
  for (Piece& piece : parts) {
    const std::size_t lo = std::max(begin, out.total) - out.total;
    const std::size_t hi = std::min(end, out.total + piece.count);
    if (out.total + lo < hi) {
      const std::size_t take = hi - out.total - lo;
      if (lo + take <= piece.first.size()) {
        out.slots.insert(out.slots.end(), piece.first.begin() + static_cast<std::ptrdiff_t>(lo),
                         piece.first.begin() + static_cast<std::ptrdiff_t>(lo + take));
      } else {
        scan(piece.from, piece.to, lo, take, out.slots);
      }
    }
    out.total += piece.count;
  }
  return out;
}

const std::vector<std::uint32_t>& Snapshot::folder(std::string_view pid, Order order) const {
  const auto it = folder_ids_.find(std::string(pid));
  if (it == folder_ids_.end()) return no_entries();
  const Folder& f = folders_[it->second];
  switch (order) {
    case Order::NameAscending: return f.ascending;
    case Order::NameDescending: return f.descending;
    case Order::Mtime: return f.by_mtime;
    case Order::Size: return f.by_size;
  }
  return no_entries();
}

SnapshotCache::~SnapshotCache() { stop(); }

bool SnapshotCache::read(const std::function<void(const Snapshot&)>& fn) const {
  std::shared_lock lock(data_mu_);
  if (state_ != State::Ready || !kept_) return false;
  fn(*kept_);
  return true;
}

bool SnapshotCache::wait_ready(std::chrono::milliseconds bound) const {
  std::shared_lock lock(data_mu_);
  ready_cv_.wait_for(lock, bound, [this] { return state_ != State::Building; });
  return state_ == State::Ready;
}

bool SnapshotCache::wait_opened(std::chrono::milliseconds bound) const {
  std::shared_lock lock(data_mu_);
  ready_cv_.wait_for(lock, bound, [this] { return state_ != State::Building || opened_; });
  return state_ == State::Ready || opened_;
}

bool SnapshotCache::read_opened(std::int64_t top_rowid, const std::function<void(const Snapshot&)>& fn) const {
  // Changes are noted under apply_mu_; one noted before the look is in the finished snapshot only.
  std::unique_lock apply(apply_mu_);
  std::shared_lock data(data_mu_);
  if (state_ != State::Building || !opened_ || !noted_.empty() || opened_->top_rowid() < top_rowid ||
      opened_generation_ != orvel_depot_lib::key_generation(ctx_)) {
    return false;
  }
  apply.unlock();
  // The sort steps aside at its next piece: the answer someone waits for has the processors first.
  const BuildsHeld held(*this);
  fn(*opened_);
  return true;
}

bool SnapshotCache::building() const {
  std::shared_lock lock(data_mu_);
  return state_ == State::Building;
}

bool SnapshotCache::holds_snapshot() const {
  std::shared_lock lock(data_mu_);
  return kept_ != nullptr;
}

void SnapshotCache::build_later(std::uint64_t changes, std::function<void(std::uint64_t build)> build) const {
  {
    std::lock_guard apply(apply_mu_);
    std::unique_lock data(data_mu_);
    if (state_ != State::None || unreadable_at_ == changes) return;
    std::lock_guard worker(worker_mu_);
    if (stopping_) return;
    state_ = State::Building;
    build_id_ = ++builds_;
    noted_.clear();
    pending_ = [build = std::move(build), id = build_id_] { build(id); };
    if (!worker_.joinable()) worker_ = std::thread([this] { run_builds(); });
  }
  worker_cv_.notify_one();
}

bool SnapshotCache::wait_for_unlock(const std::function<bool()>& unlocked) const {
  std::unique_lock lock(worker_mu_);
  if (auto gate = unlock_wait_gate_) {
    lock.unlock();
    gate();
    lock.lock();
  }
  worker_cv_.wait(lock, [&] { return stopping_ || unlocked(); });
  return !stopping_;
}

void SnapshotCache::note_unlocked() const {
  // Taken so that a build between its look at the key and its wait cannot miss the call.
  { std::lock_guard lock(worker_mu_); }
  worker_cv_.notify_all();
}

void SnapshotCache::open_for_search(std::uint64_t build, std::uint64_t key_generation, const Snapshot& snapshot) const {
  {
    std::lock_guard apply(apply_mu_);
    std::unique_lock data(data_mu_);
    if (state_ != State::Building || build_id_ != build || key_generation != orvel_depot_lib::key_generation(ctx_)) {
      return;
    }
    opened_ = &snapshot;
    opened_generation_ = key_generation;
  }
  ready_cv_.notify_all();
  std::function<void()> gate;
  {
    std::lock_guard lock(worker_mu_);
    gate = names_open_gate_;
  }
  if (gate) gate();
}

void SnapshotCache::finish_build(std::uint64_t build, std::uint64_t key_generation, std::unique_ptr<Snapshot> snapshot,
                                 const ReadRows& read) const {
  std::unique_ptr<Snapshot> dropped;
  {
    std::lock_guard apply(apply_mu_);
    ++whole_reads_;
    const bool wanted = state_ == State::Building && build_id_ == build &&
                        key_generation == orvel_depot_lib::key_generation(ctx_);
    std::optional<std::vector<Row>> rows;
    if (wanted && !noted_.empty()) rows = read(noted_);
    std::unique_lock data(data_mu_);
    // Only the build under way publishes its names, and this is it (builds run one at a time).
    opened_ = nullptr;
    if (!wanted) {
      dropped = std::move(snapshot);
    } else if ((!noted_.empty() && !rows) || (rows && !snapshot->apply(noted_, std::move(*rows)))) {
      dropped = std::move(snapshot);
      state_ = State::None;
    } else {
      kept_ = std::move(snapshot);
      state_ = State::Ready;
    }
    noted_.clear();
    noted_.shrink_to_fit();
  }
  ready_cv_.notify_all();
}

void SnapshotCache::fail_build(std::uint64_t build, std::optional<std::uint64_t> unreadable_at) const {
  {
    std::lock_guard apply(apply_mu_);
    std::unique_lock data(data_mu_);
    opened_ = nullptr;
    if (state_ != State::Building || build_id_ != build) return;
    state_ = State::None;
    unreadable_at_ = unreadable_at;
    noted_.clear();
  }
  ready_cv_.notify_all();
}

std::uint64_t SnapshotCache::whole_reads() const {
  std::lock_guard apply(apply_mu_);
  return whole_reads_;
}

void SnapshotCache::follow(const std::vector<std::int64_t>& rowids, const ReadRows& read) const {
  std::unique_ptr<Snapshot> dropped;
  {
    std::lock_guard apply(apply_mu_);
    if (state_ == State::Building) {
      noted_.insert(noted_.end(), rowids.begin(), rowids.end());
      return;
    }
    if (state_ != State::Ready) return;
    auto rows = read(rowids);
    std::unique_lock data(data_mu_);
    if (rows && kept_->apply(rowids, std::move(*rows))) return;
    // What cannot be followed cannot be served: the next caller builds the snapshot again.
    dropped = std::move(kept_);
    state_ = State::None;
  }
  ready_cv_.notify_all();
}

void SnapshotCache::drop_locked() const {
  kept_.reset();
  opened_ = nullptr;
  state_ = State::None;
  noted_.clear();
}

void SnapshotCache::wipe() const {
  std::unique_ptr<Snapshot> dropped;
  {
    std::lock_guard apply(apply_mu_);
    std::unique_lock data(data_mu_);
    dropped = std::move(kept_);
    drop_locked();
    unreadable_at_.reset();
  }
  ready_cv_.notify_all();
}

void SnapshotCache::set_build_gate(std::function<void()> gate) const {
  std::lock_guard lock(worker_mu_);
  build_gate_ = std::move(gate);
}

void SnapshotCache::set_unlock_wait_gate(std::function<void()> gate) const {
  std::lock_guard lock(worker_mu_);
  unlock_wait_gate_ = std::move(gate);
}

void SnapshotCache::set_names_open_gate(std::function<void()> gate) const {
  std::lock_guard lock(worker_mu_);
  names_open_gate_ = std::move(gate);
}

void SnapshotCache::hold_builds() const {
  change_holds(holds_, 1);
}

void SnapshotCache::release_builds() const {
  change_holds(holds_, -1);
}

void SnapshotCache::change_holds(std::atomic<int>& holds, int by) const {
  {
    std::lock_guard lock(worker_mu_);
    holds += by;
  }
  if (by < 0) worker_cv_.notify_all();
}

void SnapshotCache::step_aside() const {
  if (holds_ == 0) return;
  std::unique_lock lock(worker_mu_);
  worker_cv_.wait(lock, [this] { return stopping_ || holds_ == 0; });
}

void SnapshotCache::hold_sort() const {
  change_holds(sort_holds_, 1);
}

void SnapshotCache::release_sort() const {
  change_holds(sort_holds_, -1);
}

void SnapshotCache::step_aside_sorting() const {
  if (holds_ == 0 && sort_holds_ == 0) return;
  std::unique_lock lock(worker_mu_);
  worker_cv_.wait(lock, [this] { return stopping_ || (holds_ == 0 && sort_holds_ == 0); });
}

void SnapshotCache::run_builds() const {
  std::unique_lock lock(worker_mu_);
  for (;;) {
    worker_cv_.wait(lock, [this] { return stopping_ || pending_; });
    if (stopping_) return;
    auto build = std::move(pending_);
    pending_ = nullptr;
    auto gate = build_gate_;
    lock.unlock();
    if (gate) gate();
    build();
    lock.lock();
  }
}

void SnapshotCache::stop() const {
  std::thread ending;
  bool dropped_build = false;
  {
    std::lock_guard lock(worker_mu_);
    stopping_ = true;
    dropped_build = pending_ != nullptr;
    pending_ = nullptr;
    ending = std::move(worker_);
  }
  worker_cv_.notify_all();
  if (ending.joinable()) ending.join();
  if (dropped_build) {
    {
      std::lock_guard apply(apply_mu_);
      std::unique_lock data(data_mu_);
      if (state_ == State::Building) drop_locked();
    }
    ready_cv_.notify_all();
  }
}

}  // namespace orvel_depot_lib::name_order
