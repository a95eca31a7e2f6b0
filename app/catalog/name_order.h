// Name order: one reading of the catalog's finished entries (status 1) with their opened names, kept
// for the unlocked session so that name-ordered pages, name searches and previous/next need not open
// and sort a whole folder on every call.
//
// A Snapshot is immutable once made. It remembers under what it was read (its Stamp): the key
// generation (key_custody.h), the catalog's count of committed file_info changes
// (Database::committed_changes) and the table's row count and highest row id. The commit count covers
// every write of this process; the row count and highest row id catch rows that another process puts
// into the same file (this program is the catalog's only writer, but tests write beside it). A
// snapshot answers only while a stamp taken now equals its own.
//
// The cache keeps one snapshot. It holds opened names, so it is wiped with the column cipher when the
// key cells are reset, refuses a snapshot read under an older key generation, and wipes the names of
// every snapshot when it goes away. Reading a large catalog takes a while, so callers may hand the
// reading to the cache's own thread (refresh_later) and answer from the statements meanwhile; stop(),
// or the cache's end, waits for a reading under way. Thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvel_depot_lib {
class AppContext;
}

namespace orvel_depot_lib::name_order {

struct Entry {
  std::int64_t rowid = 0;
  std::string id;
  std::string pid;
  bool has_pid = false;  // false for an entry whose pid is null: it lies in no folder
  std::int64_t file_type = 0;
  bool has_file_type = false;
  std::string name;  // the opened name; "" for an entry without one
};

struct Stamp {
  std::uint64_t key_generation = 0;
  std::uint64_t committed_changes = 0;
  std::int64_t rows = 0;
  std::int64_t top_rowid = 0;

  bool operator==(const Stamp&) const = default;
};

class Snapshot {
 public:
  // `entries` in row id order; every entry with a folder is placed in that folder's two orders.
  Snapshot(std::vector<Entry> entries, Stamp stamp);
  ~Snapshot();
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;

  const Stamp& stamp() const { return stamp_; }
  // Every finished entry, in row id order.
  const std::vector<Entry>& entries() const { return entries_; }
  // Positions into entries() of folder `pid`'s entries by opened name in byte order, ascending or
  // descending; equal names in row id order either way. Empty for a folder without entries.
  const std::vector<std::uint32_t>& folder(std::string_view pid, bool descending) const;

 private:
  struct Orders {
    std::vector<std::uint32_t> ascending;
    std::vector<std::uint32_t> descending;
  };

  void sort_by_name(Orders& orders) const;

  std::vector<Entry> entries_;
  std::map<std::string, Orders, std::less<>> folders_;
  Stamp stamp_;
};

class SnapshotCache {
 public:
  // The context must outlive the cache.
  explicit SnapshotCache(const AppContext& ctx) : ctx_(ctx) {}
  ~SnapshotCache();
  SnapshotCache(const SnapshotCache&) = delete;
  SnapshotCache& operator=(const SnapshotCache&) = delete;

  // The kept snapshot when it was read under `now`, else none.
  std::shared_ptr<const Snapshot> find(const Stamp& now) const;
  // Keeps `snapshot` in place of the one kept, unless the key generation has moved since it was read.
  void keep(std::shared_ptr<const Snapshot> snapshot) const;
  // Held by the one caller that reads a new snapshot, so that concurrent callers wait for it instead
  // of reading the catalog too.
  std::mutex& reading() const { return reading_; }
  // Remembers that no snapshot could be read under `stamp` (an entry without its id), so that callers
  // do not read the catalog again for nothing until it changes.
  void note_unreadable(const Stamp& stamp) const;
  bool unreadable_under(const Stamp& stamp) const;
  // Drops the kept snapshot now; key custody calls it on a key reset.
  void wipe() const;
  bool holds_snapshot() const;

  // Runs `read` on the cache's thread, unless a reading is already waiting there; ignored once stopped.
  void refresh_later(std::function<void()> read) const;
  // Waits for a reading under way and takes no further ones.
  void stop() const;

 private:
  void run_readings() const;

  const AppContext& ctx_;
  mutable std::mutex mu_;
  mutable std::mutex reading_;
  mutable std::shared_ptr<const Snapshot> kept_;
  mutable std::optional<Stamp> unreadable_;

  mutable std::mutex worker_mu_;
  mutable std::condition_variable worker_cv_;
  mutable std::function<void()> pending_;
  mutable bool stopping_ = false;
  mutable std::thread worker_;
};

}  // namespace orvel_depot_lib::name_order
