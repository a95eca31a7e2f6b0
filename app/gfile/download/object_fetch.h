// Fetching one stored object through a presigned GET into a local file, and the locks that keep two
// fetches of one (file, chunk) apart.
//
// A fetch writes only a temporary file next to its final name; the caller moves it into place once the
// contents have also decrypted, so no reader ever takes a partial or refused object for a current one.
// Only a 2xx answer with its complete body counts as fetched.
//
// Thread-safe: fetches share nothing but the lock set, whose guards may be released from any thread.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/catalog/context.h"
#include "app/error.h"
#include "app/gfile/direct_io.h"
#include "app/gfile/object_storage/store_client.h"

namespace orvel_depot_lib::gfile {

// Sends a GET to `url` and writes the body to `path` (created or emptied) as it arrives. Only 200–299:
// any other status logs "get object response status N" and is DownloadFileGetObjectFailed; a transport
// failure or a body cut short is ReqwestError; a file that cannot be written is IOError. A 2xx body
// longer than `limit` cannot be the object asked for: the exchange ends before the piece that would
// pass it is written, and the call fails with DecryptChunkError.
Result<void> fetch_object(const std::string& url, const std::filesystem::path& path, std::uint64_t limit);

// fetch_object piece by piece: `take` gets each piece of a 2xx body as it arrives, and a failure it
// returns ends the exchange and is the call's result. The same errors otherwise (a body longer than
// `limit` included: the piece that would pass it is not taken).
Result<void> fetch_object_pieces(const std::string& url, std::size_t limit,
                                 const std::function<Result<void>(ByteView piece)>& take);

// Presigns a GET of object `key` and hands the address to `fetch` (a fetch_object call with what its
// caller does around it). A failed exchange is presigned and fetched again, STORE_ATTEMPTS in all, each
// failure logged (request_attempts.h), so `fetch` must start its output afresh on every call. The last
// attempt's result.
Result<void> fetch_with_attempts(AppContext& ctx, const StoreAccess& store, const std::string& key,
                                 const std::function<Result<void>(const std::string& url)>& fetch);

// A temporary name next to `final_path`, unique to this call: its name, ".tmp-" and 16 hex digits.
std::filesystem::path temporary_path(const std::filesystem::path& final_path);
// Whether `name` is what temporary_path names a temporary of one of `final_names`.
bool is_temporary_of(std::string_view name, const std::set<std::string>& final_names);
// Whether `name` is what temporary_path names a temporary of some file.
bool has_temporary_form(std::string_view name);
// Moves `from` over `to`; IOError when it cannot.
Result<void> move_into_place(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes a file if it is there, ignoring errors.
void remove_quietly(const std::filesystem::path& path);

// A set of named locks. A Guard holds one name until it is destroyed or released, on any thread.
class NamedLocks {
 public:
  class Guard {
   public:
    Guard() = default;
    Guard(NamedLocks* owner, std::string name) : owner_(owner), name_(std::move(name)) {}
    Guard(Guard&& other) noexcept : owner_(other.owner_), name_(std::move(other.name_)) { other.owner_ = nullptr; }
    Guard& operator=(Guard&& other) noexcept;
    ~Guard() { release(); }
    void release();

   private:
    NamedLocks* owner_ = nullptr;
    std::string name_;
  };

  // Waits until no guard holds `name`, then holds it.
  Guard acquire(std::string name);
  // Holds `name` when no guard holds it; none, without waiting, when one does.
  std::optional<Guard> try_acquire(std::string name);

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  std::set<std::string> held_;
};

// The process-wide locks of chunk and thumbnail fetches, named "<file id or thumbnail key>_<index>".
NamedLocks& chunk_locks();

}  // namespace orvel_depot_lib::gfile
