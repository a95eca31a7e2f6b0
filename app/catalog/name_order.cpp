#include "app/catalog/name_order.h"

#include <sodium.h>

#include <algorithm>

#include "app/catalog/key_custody.h"

namespace orvel_depot_lib::name_order {
namespace {

const std::vector<std::uint32_t>& no_entries() {
  static const std::vector<std::uint32_t> none;
  return none;
}

}  // namespace

Snapshot::Snapshot(std::vector<Entry> entries, Stamp stamp) : entries_(std::move(entries)), stamp_(stamp) {
  // Entries come in row id order and mostly in runs of one folder: the folder is looked up once per run.
  Orders* orders = nullptr;
  const std::string* folder = nullptr;
  for (std::uint32_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    if (!e.has_pid) continue;
    if (!folder || *folder != e.pid) {
      auto it = folders_.try_emplace(e.pid).first;
      folder = &it->first;
      orders = &it->second;
    }
    orders->ascending.push_back(i);
  }
  for (auto& [pid, o] : folders_) sort_by_name(o);
}

// One sort over contiguous keys (the first eight name bytes as a big-endian number decide most
// comparisons without reaching the entries), then the descending order from it in one pass.
void Snapshot::sort_by_name(Orders& orders) const {
  struct Key {
    std::uint64_t head;
    std::string_view name;
    std::uint32_t position;
  };
  std::vector<Key> keys;
  keys.reserve(orders.ascending.size());
  for (std::uint32_t p : orders.ascending) {
    const std::string& name = entries_[p].name;
    std::uint64_t head = 0;
    for (std::size_t b = 0; b < 8; ++b) {
      head = (head << 8) | (b < name.size() ? static_cast<std::uint8_t>(name[b]) : 0u);
    }
    keys.push_back({head, name, p});
  }
  // Byte order of the names, equal names by row id (positions follow row id order).
  std::ranges::sort(keys, [](const Key& a, const Key& b) {
    if (a.head != b.head) return a.head < b.head;
    if (const int c = a.name.compare(b.name); c != 0) return c < 0;
    return a.position < b.position;
  });
  for (std::size_t i = 0; i < keys.size(); ++i) orders.ascending[i] = keys[i].position;
  // Descending: names from the back, each run of equal names kept in row id order.
  orders.descending.clear();
  orders.descending.reserve(keys.size());
  for (std::size_t end = keys.size(); end > 0;) {
    std::size_t begin = end - 1;
    while (begin > 0 && keys[begin - 1].name == keys[end - 1].name) --begin;
    for (std::size_t i = begin; i < end; ++i) orders.descending.push_back(keys[i].position);
    end = begin;
  }
}

Snapshot::~Snapshot() {
  for (Entry& e : entries_) sodium_memzero(e.name.data(), e.name.size());
}

const std::vector<std::uint32_t>& Snapshot::folder(std::string_view pid, bool descending) const {
  const auto it = folders_.find(pid);
  if (it == folders_.end()) return no_entries();
  return descending ? it->second.descending : it->second.ascending;
}

std::shared_ptr<const Snapshot> SnapshotCache::find(const Stamp& now) const {
  std::lock_guard lock(mu_);
  if (kept_ && kept_->stamp() == now) return kept_;
  return nullptr;
}

void SnapshotCache::keep(std::shared_ptr<const Snapshot> snapshot) const {
  std::shared_ptr<const Snapshot> replaced;
  std::lock_guard lock(mu_);
  // Read under the lock that wipe() also takes after the generation moved: a snapshot of the old key
  // either lands before the wipe and goes with it, or is refused here.
  if (!snapshot || snapshot->stamp().key_generation != key_generation(ctx_)) return;
  replaced = std::move(kept_);
  kept_ = std::move(snapshot);
}

void SnapshotCache::wipe() const {
  std::shared_ptr<const Snapshot> dropped;
  std::lock_guard lock(mu_);
  dropped = std::move(kept_);
}

void SnapshotCache::note_unreadable(const Stamp& stamp) const {
  std::lock_guard lock(mu_);
  unreadable_ = stamp;
}

bool SnapshotCache::unreadable_under(const Stamp& stamp) const {
  std::lock_guard lock(mu_);
  return unreadable_ == stamp;
}

SnapshotCache::~SnapshotCache() { stop(); }

void SnapshotCache::refresh_later(std::function<void()> read) const {
  std::lock_guard lock(worker_mu_);
  if (stopping_ || pending_) return;
  pending_ = std::move(read);
  if (!worker_.joinable()) worker_ = std::thread([this] { run_readings(); });
  worker_cv_.notify_one();
}

void SnapshotCache::run_readings() const {
  std::unique_lock lock(worker_mu_);
  for (;;) {
    worker_cv_.wait(lock, [this] { return stopping_ || pending_; });
    if (stopping_) return;
    auto read = std::move(pending_);
    pending_ = nullptr;
    lock.unlock();
    read();
    lock.lock();
  }
}

void SnapshotCache::stop() const {
  std::thread ending;
  {
    std::lock_guard lock(worker_mu_);
    stopping_ = true;
    pending_ = nullptr;
    ending = std::move(worker_);
  }
  worker_cv_.notify_all();
  if (ending.joinable()) ending.join();
}

bool SnapshotCache::holds_snapshot() const {
  std::lock_guard lock(mu_);
  return kept_ != nullptr;
}

}  // namespace orvel_depot_lib::name_order
