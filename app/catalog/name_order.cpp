#include "app/catalog/name_order.h"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

#include "app/catalog/key_custody.h"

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

// One entry in the name sort: the eight name bytes the present level compares, the name, the tie.
struct NameKey {
  std::uint64_t head;
  std::string_view name;
  std::int64_t rowid;
  std::uint32_t slot;
};

namespace {

// Sorts `keys`, whose names agree on their first `depth` bytes, into byte order of the names (equal
// names in row id order): by the next eight bytes; among equal ones, the names that end within them
// first (each is a prefix of the longer ones) by length and row id, then the names that go on, sorted
// by the eight bytes after. Each level is one sort over contiguous keys; the names are read only to
// take their next eight bytes, so a library whose names share a long prefix costs a level per eight
// shared bytes rather than a string comparison per pair.
void sort_names(NameKey* keys, std::size_t count, std::size_t depth) {
  for (std::size_t i = 0; i < count; ++i) keys[i].head = head_at(keys[i].name, depth);
  const std::size_t window = depth + 8;
  std::sort(keys, keys + count, [window](const NameKey& a, const NameKey& b) {
    if (a.head != b.head) return a.head < b.head;
    const bool a_ends = a.name.size() <= window;
    const bool b_ends = b.name.size() <= window;
    if (a_ends != b_ends) return a_ends;
    if (!a_ends) return false;  // both go on: the next level orders them
    if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
    return a.rowid < b.rowid;
  });
  for (std::size_t i = 0; i < count;) {
    std::size_t j = i + 1;
    while (j < count && keys[j].head == keys[i].head) ++j;
    // Within a run of equal heads, the names that go on stand at its end.
    std::size_t first_on = j;
    while (first_on > i && keys[first_on - 1].name.size() > window) --first_on;
    if (j - first_on > 1) sort_names(keys + first_on, j - first_on, window);
    i = j;
  }
}

// Runs every task, on up to `threads` threads.
void run_all(std::vector<std::function<void()>>& tasks, unsigned threads) {
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < tasks.size(); i = next++) tasks[i]();
  };
  std::vector<std::thread> helpers;
  const std::size_t extra = std::min<std::size_t>(threads > 0 ? threads - 1 : 0, tasks.size());
  for (std::size_t t = 1; t < extra + 1 && t < tasks.size(); ++t) helpers.emplace_back(work);
  work();
  for (std::thread& helper : helpers) helper.join();
}

// A folder at least this large has its name order sorted in slices on several threads, then merged.
constexpr std::size_t SLICED_FOLDER = 50'000;

bool name_key_before(const NameKey& a, const NameKey& b) {
  return name_then_rowid_before(a.name, a.rowid, b.name, b.rowid);
}

// Merges the sorted slices of `keys` (each [bounds[i], bounds[i + 1])) into one order, pairs of
// neighbours at once on up to `threads` threads, round after round.
void merge_slices(std::vector<NameKey>& keys, const std::vector<std::size_t>& bounds, unsigned threads) {
  const std::size_t slices = bounds.size() - 1;
  for (std::size_t width = 1; width < slices; width *= 2) {
    std::vector<std::function<void()>> merges;
    for (std::size_t i = 0; i + width < slices; i += 2 * width) {
      const auto first = keys.begin() + static_cast<std::ptrdiff_t>(bounds[i]);
      const auto middle = keys.begin() + static_cast<std::ptrdiff_t>(bounds[i + width]);
      const auto last = keys.begin() + static_cast<std::ptrdiff_t>(bounds[std::min(slices, i + 2 * width)]);
      merges.emplace_back([first, middle, last] {
        std::inplace_merge(first, middle, last, name_key_before);
      });
    }
    run_all(merges, threads);
  }
}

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
    blocks_.push_back({std::make_unique<char[]>(size), size, 0});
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
  sodium_memzero(row.name.data(), row.name.size());
  e.rowid = row.rowid;
  e.kept = true;
  e.has_file_type = row.file_type.has_value();
  e.file_type = row.file_type.value_or(0);
  e.has_mtime = row.mtime.has_value();
  e.mtime = row.mtime.value_or(0);
  e.has_size = row.size.has_value();
  e.size = row.size.value_or(0);
  e.folder = row.pid ? folder_of(*row.pid) : NO_FOLDER;
  types_[slot] = !e.has_file_type ? NO_TYPE
                                  : static_cast<std::int32_t>(std::clamp<std::int64_t>(
                                        e.file_type, std::numeric_limits<std::int32_t>::min() + 1,
                                        std::numeric_limits<std::int32_t>::max()));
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
  for (Row& row : rows) {
    note_top_rowid(row.rowid);
    if (!row.finished) continue;
    if (!row.id) return false;
    const std::uint32_t slot = new_slot();
    fill_entry(slot, row);
    const Entry& e = entries_[slot];
    if (e.folder != NO_FOLDER) folders_[e.folder].ascending.push_back(slot);
    if (is_file(e)) recent_.push_back(slot);
    by_rowid_.emplace_back(row.rowid, slot);
  }
  return true;
}

void Snapshot::finish_reading(unsigned threads) {
  // Parts of the reading may have come in any order.
  std::ranges::sort(by_rowid_);
  const auto mtime_key = [](const Entry& e) { return std::pair{e.has_mtime, e.mtime}; };
  const auto size_key = [](const Entry& e) { return std::pair{e.has_size, e.size}; };
  // A large folder's name sort would keep one thread busy long after the others end: it is cut into
  // slices sorted as tasks of their own, and merged once every task is done.
  struct Sliced {
    Folder* folder;
    std::vector<NameKey> keys;
    std::vector<std::size_t> bounds;
  };
  std::vector<Sliced> sliced;
  std::vector<std::function<void()>> tasks;
  tasks.reserve(folders_.size() * 3 + 1);
  for (Folder& f : folders_) {
    f.by_mtime = f.ascending;
    f.by_size = f.ascending;
    if (threads > 1 && f.ascending.size() >= SLICED_FOLDER) {
      sliced.push_back({&f, name_keys(f), {}});
    } else {
      tasks.emplace_back([this, &f] { sort_by_name(f); });
    }
    tasks.emplace_back([this, &f, mtime_key] { sort_by(f.by_mtime, mtime_key); });
    tasks.emplace_back([this, &f, size_key] { sort_by(f.by_size, size_key); });
  }
  tasks.emplace_back([this, mtime_key] { sort_by(recent_, mtime_key); });
  for (Sliced& s : sliced) {
    for (unsigned i = 0; i <= threads; ++i) s.bounds.push_back(s.keys.size() * i / threads);
    for (unsigned i = 0; i < threads; ++i) {
      NameKey* first = s.keys.data() + s.bounds[i];
      const std::size_t count = s.bounds[i + 1] - s.bounds[i];
      tasks.emplace_back([first, count] { sort_names(first, count, 0); });
    }
  }
  run_all(tasks, threads);
  for (Sliced& s : sliced) {
    merge_slices(s.keys, s.bounds, threads);
    take_name_order(*s.folder, s.keys);
  }
}

// One sort over contiguous keys (presence, value, row id) instead of reaching the entries per comparison.
template <class Key>
void Snapshot::sort_by(std::vector<std::uint32_t>& order, Key key) const {
  struct Sorted {
    bool has;
    std::int64_t value;
    std::int64_t rowid;
    std::uint32_t slot;
  };
  std::vector<Sorted> keys;
  keys.reserve(order.size());
  for (std::uint32_t slot : order) {
    const auto [has, value] = key(entries_[slot]);
    keys.push_back({has, has ? value : 0, entries_[slot].rowid, slot});
  }
  std::ranges::sort(keys, [](const Sorted& a, const Sorted& b) {
    return key_before(a.has, a.value, b.has, b.value, a.rowid, b.rowid);
  });
  for (std::size_t i = 0; i < keys.size(); ++i) order[i] = keys[i].slot;
}

std::vector<NameKey> Snapshot::name_keys(const Folder& folder) const {
  std::vector<NameKey> keys;
  keys.reserve(folder.ascending.size());
  for (std::uint32_t slot : folder.ascending) keys.push_back({0, texts_.name(entries_[slot]), entries_[slot].rowid, slot});
  return keys;
}

void Snapshot::take_name_order(Folder& folder, const std::vector<NameKey>& sorted) const {
  for (std::size_t i = 0; i < sorted.size(); ++i) folder.ascending[i] = sorted[i].slot;
  fill_descending(folder);
}

void Snapshot::sort_by_name(Folder& folder) const {
  std::vector<NameKey> keys = name_keys(folder);
  sort_names(keys.data(), keys.size(), 0);
  take_name_order(folder, keys);
}

// Descending: runs of equal names from the back of the ascending order, each run kept in row id order.
void Snapshot::fill_descending(Folder& folder) const {
  const auto& up = folder.ascending;
  folder.descending.clear();
  folder.descending.reserve(up.size());
  for (std::size_t end = up.size(); end > 0;) {
    std::size_t begin = end - 1;
    const std::string_view name = texts_.name(entries_[up[end - 1]]);
    while (begin > 0 && texts_.name(entries_[up[begin - 1]]) == name) --begin;
    folder.descending.insert(folder.descending.end(), up.begin() + static_cast<std::ptrdiff_t>(begin),
                             up.begin() + static_cast<std::ptrdiff_t>(end));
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

bool SnapshotCache::building() const {
  std::shared_lock lock(data_mu_);
  return state_ == State::Building;
}

bool SnapshotCache::holds_snapshot() const {
  std::shared_lock lock(data_mu_);
  return kept_ != nullptr;
}

void SnapshotCache::build_later(std::uint64_t changes, std::uint64_t key_generation, std::function<void()> build) const {
  {
    std::lock_guard apply(apply_mu_);
    std::unique_lock data(data_mu_);
    if (state_ != State::None || unreadable_at_ == changes) return;
    std::lock_guard worker(worker_mu_);
    if (stopping_) return;
    state_ = State::Building;
    build_generation_ = key_generation;
    noted_.clear();
    pending_ = std::move(build);
    if (!worker_.joinable()) worker_ = std::thread([this] { run_builds(); });
  }
  worker_cv_.notify_one();
}

void SnapshotCache::finish_build(std::uint64_t key_generation, std::unique_ptr<Snapshot> snapshot,
                                 const ReadRows& read) const {
  std::unique_ptr<Snapshot> dropped;
  {
    std::lock_guard apply(apply_mu_);
    ++whole_reads_;
    const bool wanted = state_ == State::Building && build_generation_ == key_generation &&
                        key_generation == orvel_depot_lib::key_generation(ctx_);
    std::optional<std::vector<Row>> rows;
    if (wanted && !noted_.empty()) rows = read(noted_);
    std::unique_lock data(data_mu_);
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

void SnapshotCache::fail_build(std::uint64_t key_generation, std::optional<std::uint64_t> unreadable_at) const {
  {
    std::lock_guard apply(apply_mu_);
    std::unique_lock data(data_mu_);
    if (state_ != State::Building || build_generation_ != key_generation) return;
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
