#include "app/gfile/object_storage/object_operations.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "app/error_chain.h"
#include "platform/http/http_client.h"
#include "platform/log/log.h"
#include "platform/log/quote.h"
#include "platform/log/span.h"

namespace orvel_depot_lib::gfile {
namespace {

constexpr std::string_view TARGET = "orvel_depot_lib::gfile::object_storage";

// The client's error goes to standard error as a chain below the operation's key; the caller gets the
// operation's error alone.
AppError printed(const ClientError& error, AppErrorKind kind) {
  print_error_chain(AppError(kind, error));
  return AppError(kind);
}

// The headers are what the store sent: the line quotes them cut short.
std::string describe(const std::string& url, const http::Response& reply) {
  std::string headers;
  for (std::size_t i = 0; i < reply.headers.size(); ++i) {
    if (i > 0) headers += ", ";
    headers += reply.headers[i].first + ": " + reply.headers[i].second;
  }
  return "url=" + http::redact_url(url) + " status=" + std::to_string(reply.status) + " headers={" +
         log::quoted(headers) + "}";
}

// The PUT of one attempt, its body of `size` bytes drawn from `source`.
http::Request put_request(const std::string& url, std::uint64_t size, http::BodySource source) {
  http::Request request;
  request.method = "PUT";
  request.url = url;
  request.headers = {{"content-length", std::to_string(size)}, {"content-type", ""}};
  request.body_size = size;
  request.source = std::move(source);
  return request;
}

// One attempt's PUT of the whole file. The file is opened anew for every attempt; its size comes from
// the metadata.
using SentSink = std::function<void(std::size_t)>;

Result<http::Request> file_put_request(const std::string& url, const std::string& file_path, const SentSink& sent) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(file_path, ec);
  if (ec) return AppError::io("cannot read the size of the upload file: " + ec.message());
  auto file = std::make_shared<std::ifstream>(file_path, std::ios::binary);
  if (!*file) return AppError::io(std::string("cannot open the upload file: ") + std::strerror(errno));
  return put_request(url, size, [file, &sent](std::span<char> buffer) -> Expected<std::size_t, std::string> {
    const std::size_t want = std::min(buffer.size(), UPLOAD_READ_BUFFER);
    file->read(buffer.data(), static_cast<std::streamsize>(want));
    const auto got = static_cast<std::size_t>(file->gcount());
    if (got == 0 && file->bad()) return Unexpected(std::string("reading the upload file failed"));
    if (got > 0) sent(got);
    return got;
  });
}

// One attempt's PUT of bytes in memory, in pieces as large as the client's send buffer
// (http::MAX_BODY_PIECE): a chunk goes out in a few large writes with a few progress reports.
http::Request bytes_put_request(const std::string& url, ByteView body, const SentSink& sent) {
  http::Request request = put_request(url, body.size(),
                                      [body, offset = std::size_t{0}, &sent](std::span<char> buffer) mutable
                                      -> Expected<std::size_t, std::string> {
                                        const std::size_t n = std::min(buffer.size(), body.size() - offset);
                                        std::memcpy(buffer.data(), body.data() + offset, n);
                                        offset += n;
                                        if (n > 0) sent(n);
                                        return n;
                                      });
  request.body_piece = http::MAX_BODY_PIECE;
  return request;
}

// The client and the full key: the two steps every operation starts with, their errors unchanged.
struct Prepared {
  StoreClient client;
  std::string full_key;
};
Result<Prepared> prepare(const StoreAccess& store, const ObjectKeys& keys, std::string key) {
  auto client = get_client(store);
  if (!client) return client.error();
  auto full_key = keys.full_object_key(std::move(key));
  if (!full_key) return full_key.error();
  return Prepared{std::move(*client), std::move(*full_key)};
}

// Sends a PUT of `object_key` in at most PUT_ATTEMPTS attempts, each presigned afresh (a retry after a
// slow attempt must not carry an expired address) and with a request built afresh by `attempt`, which
// reports the body's pieces to the sink it is given. An error of `attempt` ends the attempts at once; a
// refusal or a failed exchange goes on with the next attempt, the failed exchange logged (a kept
// connection that the store closed meanwhile fails the first request sent on it) and followed by its
// pause (request_attempts.h). Once the thread's exchanges are to stop, no attempt goes out: the client
// refuses it, and that refusal is no failed exchange. A retry reports to
// `progress` only the bytes beyond those earlier attempts reported, and the bytes of a failed attempt go
// to `take_back` when there is one, so the reports never add up to more than the body. When the last
// attempt is refused, `refusal` (if any) gets what its reply said.
using AttemptBuilder = std::function<Result<http::Request>(const std::string& url, const SentSink& sent)>;

// An S3 error document is a few hundred bytes; this much of a refusal's body is kept for its error code.
constexpr std::size_t REFUSAL_BODY_KEPT = 4096;

Result<void> put_with_attempts(const StoreAccess& store, const ObjectKeys& keys, std::string object_key,
                               const std::string& task_id, const ProgressSink& progress, const ProgressSink& take_back,
                               const AttemptBuilder& attempt, PutRefusal* refusal = nullptr) {
  auto op = prepare(store, keys, std::move(object_key));
  if (!op) return op.error();
  // Bytes that failed attempts reported and nobody took back.
  std::size_t standing = 0;
  long last_status = 0;
  std::string refusal_body;
  for (int attempt_no = 0; attempt_no < PUT_ATTEMPTS; ++attempt_no) {
    auto url = op->client.presign("PUT", store.bucket_name, op->full_key, PRESIGN_VALIDITY);
    if (!url) return printed(url.error(), AppErrorKind::PutObjectPresignedError);
    log::write(log::Level::Debug, TARGET, "presigned uri:" + http::redact_url(*url));
    std::size_t sent = 0;
    const SentSink report = [&](std::size_t got) {
      const std::size_t before = sent;
      sent += got;
      if (progress && sent > standing) progress(task_id, sent - std::max(before, standing));
    };
    auto request = attempt(*url, report);
    if (!request) return request.error();
    // An accepted PUT's reply is not read; a refusal's is, for its error code, up to a bound and without
    // holding more of it (a store may send a long body), so that the refusal stays a refusal.
    refusal_body.clear();
    request->want_body = [](long status) { return status < 200 || status > 299; };
    request->body_sink = [&refusal_body](std::string_view piece) -> Expected<void, std::string> {
      refusal_body.append(piece.substr(0, REFUSAL_BODY_KEPT - std::min(refusal_body.size(), REFUSAL_BODY_KEPT)));
      return {};
    };
    auto reply = http::send(*request, StoreClient::limits());
    if (reply && reply->status >= 200 && reply->status <= 299) return {};
    // What this attempt reported was not stored: take it back where the caller can.
    standing = std::max(standing, sent);
    if (take_back && standing > 0) {
      take_back(task_id, standing);
      standing = 0;
    }
    if (!reply) {
      if (!is_failed_exchange(reply.error())) return reply.error();
      log_failed_attempt(TARGET, "put_object", attempt_no, reply.error());
      if (attempt_no == PUT_ATTEMPTS - 1 || !pause_before_attempt(attempt_no + 1)) return reply.error();
      continue;
    }
    last_status = reply->status;
    if (attempt_no == PUT_ATTEMPTS - 1) log::write(log::Level::Error, TARGET, "rsp " + describe(*url, *reply));
  }
  log::write(log::Level::Debug, TARGET, "put_object error, response status " + std::to_string(last_status));
  if (refusal) *refusal = PutRefusal{last_status, s3_error_code(refusal_body)};
  return AppError(last_status == 403 ? AppErrorKind::PutObjectForbiddenError : AppErrorKind::PutObjectError);
}

// put_object of a file, with what its callers may ask for besides.
Result<void> put_file(const StoreAccess& store, const ObjectKeys& keys, std::string object_key,
                      const std::string& file_path, const std::string& task_id, const ProgressSink& progress,
                      const ProgressSink& take_back, PutRefusal* refusal) {
  log::Span span(TARGET, "put_object",
                 {{"object_key", object_key}, {"file_path", log::redacted(file_path)}, {"task_id", task_id}});
  return put_with_attempts(
      store, keys, std::move(object_key), task_id, progress, take_back,
      [&](const std::string& url, const SentSink& sent) { return file_put_request(url, file_path, sent); }, refusal);
}

}  // namespace

Result<void> put_object(const StoreAccess& store, const ObjectKeys& keys, std::string object_key,
                        std::string file_path, std::string task_id, const ProgressSink& progress) {
  return put_file(store, keys, std::move(object_key), file_path, task_id, progress, nullptr, nullptr);
}

Result<void> put_object(const StoreAccess& store, const ObjectKeys& keys, std::string object_key,
                        std::string file_path, std::string task_id, const ProgressSink& progress,
                        const ProgressSink& take_back) {
  return put_file(store, keys, std::move(object_key), file_path, task_id, progress, take_back, nullptr);
}

Result<void> put_object(const StoreAccess& store, const ObjectKeys& keys, std::string object_key,
                        std::string file_path, std::string task_id, const ProgressSink& progress,
                        PutRefusal& refusal) {
  return put_file(store, keys, std::move(object_key), file_path, task_id, progress, nullptr, &refusal);
}

Result<void> put_object_bytes(const StoreAccess& store, const ObjectKeys& keys, std::string object_key,
                              ByteView body, std::string task_id, const ProgressSink& progress,
                              const ProgressSink& take_back) {
  log::Span span(TARGET, "put_object",
                 {{"object_key", object_key}, {"size", body.size()}, {"task_id", task_id}});
  return put_with_attempts(store, keys, std::move(object_key), task_id, progress, take_back,
                           [&](const std::string& url, const SentSink& sent) -> Result<http::Request> {
                             return bytes_put_request(url, body, sent);
                           });
}

Result<StoreAccess> open_store_by_id(const StoreRowReader& read_store, const StoreKeyOpener& open_keys,
                                     std::string_view store_id) {
  auto row = read_store(store_id);
  if (!row) return row.error();
  if (!*row) return AppError(AppErrorKind::StoreNotExistsError);
  auto parameter = store_parameter_from_row(**row);
  if (!parameter) return parameter.error();
  return open_keys(*parameter);
}

Result<void> put_object_by_store_id(const StoreRowReader& read_store, const StoreKeyOpener& open_keys,
                                    std::string_view store_id, const ObjectKeys& keys, std::string object_key,
                                    std::string file_path, std::string task_id, const ProgressSink& progress) {
  auto store = open_store_by_id(read_store, open_keys, store_id);
  if (!store) return store.error();
  return put_object(*store, keys, std::move(object_key), std::move(file_path), std::move(task_id), progress);
}

Result<std::string> get_object_presigned_url(const StoreAccess& store, const ObjectKeys& keys, std::string key) {
  auto op = prepare(store, keys, std::move(key));
  if (!op) return op.error();
  auto url = op->client.presign("GET", store.bucket_name, op->full_key, PRESIGN_VALIDITY);
  if (!url) return printed(url.error(), AppErrorKind::GetObjectPresignedError);
  return std::move(*url);
}

Result<void> delete_object(const StoreAccess& store, const ObjectKeys& keys, std::string key) {
  auto op = prepare(store, keys, std::move(key));
  if (!op) return op.error();
  auto done = op->client.delete_object(store.bucket_name, op->full_key);
  if (!done) return printed(done.error(), AppErrorKind::DeleteObjectError);
  return {};
}

namespace {

// The folders of `full_key`: the texts before each of its "/".
std::vector<std::string_view> folders_of(std::string_view full_key) {
  std::vector<std::string_view> folders;
  for (std::size_t slash = full_key.find('/'); slash != std::string_view::npos; slash = full_key.find('/', slash + 1)) {
    folders.push_back(full_key.substr(0, slash));
  }
  return folders;
}

// The keys of `full_keys` (by index) in rounds that may each go all at once: in every round, each folder
// that holds two or more of the keys still to go keeps its first one for a later round, so while a round
// runs no folder it touches can empty under two requests. Each round holds at least the last key left,
// so there are about as many rounds as the keys have folder levels.
std::vector<std::vector<std::size_t>> deletion_rounds(const std::vector<std::string>& full_keys) {
  std::vector<std::size_t> left(full_keys.size());
  for (std::size_t i = 0; i < left.size(); ++i) left[i] = i;
  std::vector<std::vector<std::size_t>> rounds;
  while (!left.empty()) {
    std::unordered_map<std::string_view, std::size_t> below;
    for (std::size_t i : left) {
      for (std::string_view folder : folders_of(full_keys[i])) ++below[folder];
    }
    std::unordered_set<std::string_view> kept;
    std::vector<std::size_t> now;
    std::vector<std::size_t> later;
    for (std::size_t i : left) {
      bool keeps = false;
      for (std::string_view folder : folders_of(full_keys[i])) {
        if (below[folder] >= 2 && kept.insert(folder).second) keeps = true;
      }
      (keeps ? later : now).push_back(i);
    }
    rounds.push_back(std::move(now));
    left = std::move(later);
  }
  return rounds;
}

// Sends DeleteObject for the keys of `round` (indexes into `full_keys`), up to `in_flight` at once, and
// records each outcome in `outcome`; the first failure stops the keys not yet sent and is returned.
std::optional<ClientError> delete_round(const StoreClient& client, const std::string& bucket,
                                        const std::vector<std::string>& full_keys, const std::vector<std::size_t>& round,
                                        std::size_t in_flight, std::vector<ObjectDeletion>& outcome) {
  if (round.empty()) return std::nullopt;
  std::mutex mutex;
  std::size_t next = 0;
  std::optional<ClientError> failure;
  // Each worker takes the next key until the round is done or a request has failed.
  const auto work = [&] {
    for (;;) {
      std::size_t at = 0;
      {
        std::lock_guard lock(mutex);
        if (failure || next == round.size()) return;
        at = round[next++];
      }
      auto done = client.delete_object(bucket, full_keys[at]);
      std::lock_guard lock(mutex);
      outcome[at] = done ? ObjectDeletion::Deleted : ObjectDeletion::Failed;
      if (!done) {
        if (!failure) failure = done.error();
        return;
      }
    }
  };
  const std::size_t workers = std::clamp<std::size_t>(in_flight, 1, round.size());
  std::vector<std::jthread> threads;
  threads.reserve(workers - 1);
  for (std::size_t i = 1; i < workers; ++i) threads.emplace_back(work);
  work();
  threads.clear();  // joins
  return failure;
}

}  // namespace

bool ObjectDeletions::sent_any() const {
  return std::any_of(keys.begin(), keys.end(), [](ObjectDeletion k) { return k != ObjectDeletion::NotSent; });
}

ObjectDeletions delete_each_object(const StoreAccess& store, const ObjectKeys& keys,
                                   std::vector<std::string> object_keys, std::size_t in_flight) {
  ObjectDeletions out;
  out.keys.assign(object_keys.size(), ObjectDeletion::NotSent);
  if (object_keys.empty()) return out;
  // One client for every request: its methods are const and safe to share between threads.
  auto client = get_client(store);
  if (!client) {
    out.error = client.error();
    return out;
  }
  std::vector<std::string> full_keys;
  full_keys.reserve(object_keys.size());
  for (auto& key : object_keys) {
    auto full = keys.full_object_key(std::move(key));
    if (!full) {
      out.error = full.error();
      return out;
    }
    full_keys.push_back(std::move(*full));
  }
  for (const auto& round : deletion_rounds(full_keys)) {
    if (auto failure = delete_round(*client, store.bucket_name, full_keys, round, in_flight, out.keys)) {
      out.error = printed(*failure, AppErrorKind::DeleteObjectError);
      break;
    }
  }
  return out;
}

Result<void> delete_objects(const StoreAccess& store, const ObjectKeys& keys, std::vector<std::string> object_keys,
                            std::size_t in_flight) {
  ObjectDeletions done = delete_each_object(store, keys, std::move(object_keys), in_flight);
  if (done.error) return std::move(*done.error);
  return {};
}

}  // namespace orvel_depot_lib::gfile
