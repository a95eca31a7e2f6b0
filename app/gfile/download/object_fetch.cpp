/*
 * Downloads store objects through presigned addresses, into a file or piece by piece into a
 * callback, and supplies the temporary names and named locks used around that. fetch_with_attempts
 * signs an address and passes it to its callback, which runs the actual fetch. Both fetch
 * functions enforce the size limit while the body arrives and note in local flags why they
 * stopped, so that the right error can be chosen after the exchange. Publishing a result is a
 * separate step, move_into_place.
 */
#include "app/gfile/download/object_fetch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>

#include "app/catalog/key_custody.h"
#include "app/gfile/object_storage/object_operations.h"
#include "app/gfile/object_storage/request_attempts.h"
#include "core/random.h"
#include "platform/http/http_client.h"
#include "platform/log/log.h"

namespace orvel_depot_lib::gfile {
namespace {

constexpr std::string_view TARGET = "orvel_depot_lib::gfile::download";
constexpr std::size_t WRITE_BUFFER = 1 << 20;
// libcurl hands the body over in pieces of at most its receive buffer (16 KiB by default): a larger one
// means fewer, larger reads from the connection and fewer calls per chunk.
constexpr std::size_t RECEIVE_BUFFER = 512 * 1024;

constexpr std::string_view TEMPORARY_MARK = ".tmp-";
// Each byte is written as two digits, so the suffix is 16 characters long.
constexpr std::size_t TEMPORARY_HEX_BYTES = 8;
// What temporary_path puts after the mark when the random generator cannot be used.
constexpr std::string_view TEMPORARY_FALLBACK = "0";

bool is_success(long status) { return status >= 200 && status <= 299; }

AppError too_long() {
  std::cerr << "decrypt_next error: chunk object longer than its chunk\n";
  return AppError(AppErrorKind::DecryptChunkError);
}

// Must accept whatever temporary_path appends; if the two drift apart, leftover temporaries are no
// longer recognised.
bool is_temporary_suffix(std::string_view suffix) {
  if (suffix == TEMPORARY_FALLBACK) return true;
  return suffix.size() == 2 * TEMPORARY_HEX_BYTES &&
         suffix.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The presigned GET address of object `key` (below the user code) of the store `store`.
Result<std::string> presigned_get(AppContext& ctx, const StoreAccess& store, std::string key) {
  const ObjectKeys keys = object_keys_of(ctx);
  auto url = get_object_presigned_url(store, keys, std::move(key));
  if (!url) return url.error();
  // A presigned address carries its own signature and works for whoever holds it, so only a
  // redacted form is logged.
  log::debug(TARGET, "get object presignedurl {}", http::redact_url(*url));
  return url;
}

}  // namespace

// On failure the file at `path` may stay behind empty or partial; removing it is the caller's job,
// as fetch_thumbnail does.
Result<void> fetch_object(const std::string& url, const std::filesystem::path& path, std::uint64_t limit) {
  // Mode "wb" empties an existing file, so a repeated attempt on the same path starts afresh.
  std::unique_ptr<std::FILE, FileCloser> out(std::fopen(path.c_str(), "wb"));
  if (!out) return AppError::io("create " + path.filename().string() + ": " + std::strerror(errno));
  std::setvbuf(out.get(), nullptr, _IOFBF, WRITE_BUFFER);
  bool write_failed = false;
  bool too_long_body = false;
  std::uint64_t written = 0;
  http::Request get;
  get.method = "GET";
  get.url = url;
  get.want_body = is_success;
  get.body_sink = [&](std::string_view piece) -> Expected<void, std::string> {
    // `written` never passes `limit`, so the subtraction cannot wrap. With a limit of 100 and 90
    // written, a piece of 10 is taken and one of 11 refused.
    if (piece.size() > limit - written) {
      too_long_body = true;
      return Unexpected{std::string("body refused")};
    }
    if (std::fwrite(piece.data(), 1, piece.size(), out.get()) != piece.size()) {
      write_failed = true;
      return Unexpected{std::string("write failed")};
    }
    written += piece.size();
    return {};
  };
  auto reply = http::send(get, StoreClient::limits());
  // The sink's own reasons are tested before the reply, because a refused piece also ends the
  // exchange and a transport error would hide the cause.
  if (too_long_body) return too_long();
  if (write_failed) return AppError::io("write " + path.filename().string() + ": " + std::strerror(errno));
  if (!reply) return reply.error();
  if (!is_success(reply->status)) {
    log::error(TARGET, "get object response status {}", reply->status);
    return AppError(AppErrorKind::DownloadFileGetObjectFailed);
  }
  // The last bytes may still sit in the stdio buffer, so a full disk can first show here;
  // FileCloser drops the result of fclose.
  if (std::fflush(out.get()) != 0) return AppError::io("write " + path.filename().string() + ": " + std::strerror(errno));
  return {};
}

// Pieces already given to `take` cannot be called back, so the caller must discard what it made of
// them if the call fails later, for instance on a body cut short.
Result<void> fetch_object_pieces(const std::string& url, std::size_t limit,
                                 const std::function<Result<void>(ByteView piece)>& take) {
  bool too_long_body = false;
  std::optional<AppError> refused;
  std::size_t taken = 0;
  http::Request get;
  get.method = "GET";
  get.url = url;
  get.want_body = is_success;
  get.receive_buffer = RECEIVE_BUFFER;
  get.body_sink = [&](std::string_view piece) -> Expected<void, std::string> {
    if (piece.size() > limit - taken) {
      too_long_body = true;
      return Unexpected{std::string("body refused")};
    }
    if (auto took = take(as_bytes(piece)); !took) {
      // The sink can return only a string, so the typed error is kept here and returned once the
      // exchange has ended.
      refused = took.error();
      return Unexpected{std::string("body refused")};
    }
    taken += piece.size();
    return {};
  };
  auto reply = http::send(get, StoreClient::limits());
  if (too_long_body) return too_long();
  if (refused) return *refused;
  if (!reply) return reply.error();
  if (!is_success(reply->status)) {
    log::error(TARGET, "get object response status {}", reply->status);
    return AppError(AppErrorKind::DownloadFileGetObjectFailed);
  }
  return {};
}

Result<void> fetch_with_attempts(AppContext& ctx, const StoreAccess& store, const std::string& key,
                                 const std::function<Result<void>(const std::string& url)>& fetch) {
  return with_store_attempts(TARGET, "get object", [&]() -> Result<void> {
    // Signing lies inside the repeated step, so each attempt uses an address of its own.
    auto url = presigned_get(ctx, store, key);
    if (!url) return url.error();
    return fetch(*url);
  });
}

// The temporary shares the folder of the final file, which keeps the later rename within one
// filesystem. "a/x.enc" gives "a/x.enc.tmp-" and the suffix.
std::filesystem::path temporary_path(const std::filesystem::path& final_path) {
  const auto suffix = random_hex(TEMPORARY_HEX_BYTES).value_or(std::string(TEMPORARY_FALLBACK));
  return final_path.parent_path() / (final_path.filename().string() + std::string(TEMPORARY_MARK) + suffix);
}

bool is_temporary_of(std::string_view name, const std::set<std::string>& final_names) {
  // The last mark counts, as the final name may contain one itself: "a.tmp-b.tmp-0" splits into
  // "a.tmp-b" and "0".
  const auto mark = name.rfind(TEMPORARY_MARK);
  return mark != std::string_view::npos && final_names.contains(std::string(name.substr(0, mark))) &&
         is_temporary_suffix(name.substr(mark + TEMPORARY_MARK.size()));
}

bool has_temporary_form(std::string_view name) {
  const auto mark = name.rfind(TEMPORARY_MARK);
  // The name's own front part serves as the one candidate, which leaves only the suffix to be
  // judged. A bare ".tmp-0" has no front part and is refused.
  return mark != std::string_view::npos && mark > 0 && is_temporary_of(name, {std::string(name.substr(0, mark))});
}

Result<void> move_into_place(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  if (ec) return AppError::io("rename " + to.filename().string() + ": " + ec.message());
  return {};
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

// The name held so far is released first, or its waiters would never wake. Clearing the other
// guard's owner keeps it from releasing the same name again.
NamedLocks::Guard& NamedLocks::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = other.owner_;
    name_ = std::move(other.name_);
    other.owner_ = nullptr;
  }
  return *this;
}

void NamedLocks::Guard::release() {
  // A null owner marks a guard that is empty, moved from or already released, so releasing twice
  // does no harm.
  if (owner_ == nullptr) return;
  {
    std::lock_guard lock(owner_->mutex_);
    owner_->held_.erase(name_);
  }
  // Waiters for different names share one condition variable; waking just one could pick a thread
  // whose name is still held and leave the right one asleep.
  owner_->freed_.notify_all();
  owner_ = nullptr;
}

// Not reentrant: a thread that asks again for a name it already holds waits for itself.
NamedLocks::Guard NamedLocks::acquire(std::string name) {
  std::unique_lock lock(mutex_);
  freed_.wait(lock, [&] { return !held_.contains(name); });
  held_.insert(name);
  return Guard(this, std::move(name));
}

std::optional<NamedLocks::Guard> NamedLocks::try_acquire(std::string name) {
  std::lock_guard lock(mutex_);
  // The insertion is test and claim in one; false means that the name is already held.
  if (!held_.insert(name).second) return std::nullopt;
  return Guard(this, std::move(name));
}

NamedLocks& chunk_locks() {
  static NamedLocks locks;
  return locks;
}

}  // namespace orvel_depot_lib::gfile
