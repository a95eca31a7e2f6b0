#include "app/catalog/name_order.h"

#include <sodium.h>

#include <algorithm>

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

bool name_before(const Entry& a, const Entry& b) {
  if (const int c = a.name.compare(b.name); c != 0) return c < 0;
  return a.rowid < b.rowid;
}

// Descending names; equal names stay in row id order.
bool name_after(const Entry& a, const Entry& b) {
  if (const int c = a.name.compare(b.name); c != 0) return c > 0;
  return a.rowid < b.rowid;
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

void wipe_name(std::string& name) {
  sodium_memzero(name.data(), name.size());
  std::string().swap(name);
}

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

}  // namespace

Snapshot::~Snapshot() {
  for (Entry& e : entries_) sodium_memzero(e.name.data(), e.name.size());
}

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
  return static_cast<std::uint32_t>(entries_.size() - 1);
}

void Snapshot::drop_slot(std::uint32_t slot) {
  Entry& e = entries_[slot];
  wipe_name(e.name);
  std::string().swap(e.id);
  e = Entry{};
  free_slots_.push_back(slot);
}

bool Snapshot::add_read(std::vector<Row> rows) {
  for (Row& row : rows) {
    note_top_rowid(row.rowid);
    if (!row.finished) continue;
    if (!row.id) return false;
    const std::uint32_t slot = new_slot();
    Entry& e = entries_[slot];
    e.rowid = row.rowid;
    e.id = std::move(*row.id);
    e.name = std::move(row.name);
    e.has_file_type = row.file_type.has_value();
    e.file_type = row.file_type.value_or(0);
    e.has_mtime = row.mtime.has_value();
    e.mtime = row.mtime.value_or(0);
    e.has_size = row.size.has_value();
    e.size = row.size.value_or(0);
    if (row.pid) {
      e.folder = folder_of(*row.pid);
      folders_[e.folder].ascending.push_back(slot);
    }
    if (is_file(e)) recent_.push_back(slot);
    by_rowid_.emplace_back(row.rowid, slot);
  }
  return true;
}

void Snapshot::finish_reading() {
  for (Folder& f : folders_) {
    f.by_mtime = f.ascending;
    f.by_size = f.ascending;
    sort_by_name(f);
    sort_by(f.by_mtime, [](const Entry& e) { return std::pair{e.has_mtime, e.mtime}; });
    sort_by(f.by_size, [](const Entry& e) { return std::pair{e.has_size, e.size}; });
  }
  sort_by(recent_, [](const Entry& e) { return std::pair{e.has_mtime, e.mtime}; });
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

// One sort over contiguous keys (the first eight name bytes as a big-endian number decide most
// comparisons without reaching the entries), then the descending order from it in one pass.
void Snapshot::sort_by_name(Folder& folder) {
  struct Key {
    std::uint64_t head;
    const Entry* entry;
    std::uint32_t slot;
  };
  std::vector<Key> keys;
  keys.reserve(folder.ascending.size());
  for (std::uint32_t slot : folder.ascending) {
    const std::string& name = entries_[slot].name;
    std::uint64_t head = 0;
    for (std::size_t b = 0; b < 8; ++b) {
      head = (head << 8) | (b < name.size() ? static_cast<std::uint8_t>(name[b]) : 0u);
    }
    keys.push_back({head, &entries_[slot], slot});
  }
  std::ranges::sort(keys, [](const Key& a, const Key& b) {
    if (a.head != b.head) return a.head < b.head;
    return name_before(*a.entry, *b.entry);
  });
  for (std::size_t i = 0; i < keys.size(); ++i) folder.ascending[i] = keys[i].slot;
  fill_descending(folder, entries_);
}

// Descending: runs of equal names from the back of the ascending order, each run kept in row id order.
void Snapshot::fill_descending(Folder& folder, const std::vector<Entry>& entries) {
  const auto& up = folder.ascending;
  folder.descending.clear();
  folder.descending.reserve(up.size());
  for (std::size_t end = up.size(); end > 0;) {
    std::size_t begin = end - 1;
    while (begin > 0 && entries[up[begin - 1]].name == entries[up[end - 1]].name) --begin;
    folder.descending.insert(folder.descending.end(), up.begin() + static_cast<std::ptrdiff_t>(begin),
                             up.begin() + static_cast<std::ptrdiff_t>(end));
    end = begin;
  }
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
    remove_slots(f.ascending, leaving, [this](auto a, auto b) { return name_before(entries_[a], entries_[b]); });
    remove_slots(f.descending, leaving, [this](auto a, auto b) { return name_after(entries_[a], entries_[b]); });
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
    insert_slots(f.ascending, entering, [this](auto a, auto b) { return name_before(entries_[a], entries_[b]); });
    insert_slots(f.descending, entering, [this](auto a, auto b) { return name_after(entries_[a], entries_[b]); });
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

  const auto slot_of = [this](std::int64_t rowid) -> std::optional<std::uint32_t> {
    const auto it = std::ranges::lower_bound(by_rowid_, rowid, {}, &std::pair<std::int64_t, std::uint32_t>::first);
    if (it == by_rowid_.end() || it->first != rowid) return std::nullopt;
    return it->second;
  };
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
      wipe_name(entries_[slot].name);
    } else {
      slot = new_slot();
      added.emplace_back(row->rowid, slot);
    }
    Entry& e = entries_[slot];
    e.rowid = row->rowid;
    e.id = std::move(*row->id);
    e.name = std::move(row->name);
    e.has_file_type = row->file_type.has_value();
    e.file_type = row->file_type.value_or(0);
    e.has_mtime = row->mtime.has_value();
    e.mtime = row->mtime.value_or(0);
    e.has_size = row->size.has_value();
    e.size = row->size.value_or(0);
    e.folder = row->pid ? folder_of(*row->pid) : NO_FOLDER;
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
  return true;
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
