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
  for (std::uint32_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].has_pid) folders_[entries_[i].pid].ascending.push_back(i);
  }
  // Positions follow row id order, so equal names already stand in row id order before the stable sorts.
  for (auto& [pid, orders] : folders_) {
    orders.descending = orders.ascending;
    std::ranges::stable_sort(orders.ascending,
                             [&](std::uint32_t a, std::uint32_t b) { return entries_[a].name < entries_[b].name; });
    std::ranges::stable_sort(orders.descending,
                             [&](std::uint32_t a, std::uint32_t b) { return entries_[b].name < entries_[a].name; });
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

bool SnapshotCache::holds_snapshot() const {
  std::lock_guard lock(mu_);
  return kept_ != nullptr;
}

}  // namespace orvel_depot_lib::name_order
