#include "platform/http/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>

#include "platform/http/handle_pool.h"
#include "platform/http/root_certificates.h"
#include "platform/runtime/stop_signal.h"

namespace orvel_depot_lib::http {
namespace {

using Clock = std::chrono::steady_clock;

thread_local std::optional<Clock::time_point> scope_deadline;
thread_local const StopScope* innermost_stop = nullptr;
std::atomic<std::uint64_t> opened_connections{0};

// The time left for one exchange in milliseconds (0: no overall deadline), or none once it has passed.
std::optional<long> exchange_time_ms(const Request& request, const Limits& limits) {
  const long own = request.deadline_ms.value_or(limits.deadline_ms);
  if (!scope_deadline) return own;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*scope_deadline - Clock::now()).count();
  if (left <= 0) return std::nullopt;
  return own == 0 ? static_cast<long>(left) : std::min(own, static_cast<long>(left));
}

// Ends a transfer in flight once the program shuts down or its thread's transfer is told to stop.
int on_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return stop_requested() ? 1 : 0; }

// Why an exchange was refused or cut off by a stop.
std::string stop_text() {
  return runtime::process_stop().stop_requested() ? "the program is shutting down" : "the transfer was told to stop";
}

AppError client_error(std::string text) {
  auto source = ErrorSource::message(std::move(text));
  return AppError(AppErrorKind::ReqwestError, std::move(source));
}

// TLS 1.3 suites in the order offered: AES-128-GCM first, as the major browsers and cloud SDKs offer it.
// It is the suite every TLS 1.3 peer must implement, and with AES instructions it costs both ends a
// quarter to a third less processor time per byte than AES-256-GCM (file contents cross the connection
// already sealed under the user's 256-bit key). All three suites stay on offer.
constexpr const char* TLS13_SUITES =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct Exchange {
  CURL* handle = nullptr;
  const Request* request = nullptr;
  const Limits* limits = nullptr;
  Response response;
  bool body_decided = false;
  bool body_wanted = true;
  bool body_dropped = false;  // the reply body was not wanted and the transfer stopped on purpose
  bool too_large = false;
  std::string source_error;
  std::string sink_error;
  std::size_t body_offset = 0;  // of a fixed body sent by PUT
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    ex->response.headers.clear();  // a new reply (after 100 Continue, say): keep the final one only
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    ex->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  if (!ex->body_decided) {
    long status = 0;
    curl_easy_getinfo(ex->handle, CURLINFO_RESPONSE_CODE, &status);
    ex->body_wanted = ex->request->want_body(status);
    ex->body_decided = true;
  }
  if (!ex->body_wanted) {
    ex->body_dropped = true;
    return 0;  // ends the transfer; reported as success below
  }
  if (ex->request->body_sink) {
    if (auto taken = ex->request->body_sink(std::string_view(data, n)); !taken) {
      ex->sink_error = taken.error();
      return 0;
    }
    return n;
  }
  if (ex->response.body.size() + n > ex->limits->max_reply_bytes) {
    ex->too_large = true;
    return 0;
  }
  ex->response.body.append(data, n);
  return n;
}

std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::span<char> out(buffer, size * count);
  if (!ex->request->source) {
    const std::string& body = ex->request->body;
    const std::size_t n = std::min(out.size(), body.size() - ex->body_offset);
    std::copy_n(body.data() + ex->body_offset, n, out.data());
    ex->body_offset += n;
    return n;
  }
  auto piece = ex->request->source(out);
  if (!piece) {
    ex->source_error = piece.error();
    return CURL_READFUNC_ABORT;
  }
  return *piece;
}

Slist header_list(const Headers& headers) {
  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers) {
    // curl drops "Name:" but sends "Name;" as a header with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = curl_slist_append(list, line.c_str());
  }
  // No "Expect: 100-continue" round trip before a body.
  list = curl_slist_append(list, "Expect:");
  return Slist(list);
}

// The authority of a URL is what follows "scheme://" up to its path, query or fragment.
struct Origin {
  std::string text;     // the URL up to the end of its authority, without user info: scheme, host, port
  std::size_t end = 0;  // where the authority ends in the URL
};
Origin origin_part(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  const std::size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  std::size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  std::string_view authority = url.substr(start, end - start);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string text(url.substr(0, start));
  text += authority;
  return {std::move(text), end};
}

// The scheme, host and port of `url` in lower case: the exchanges that may share connections.
std::string origin_of(std::string_view url) {
  std::string origin = origin_part(url).text;
  std::transform(origin.begin(), origin.end(), origin.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return origin;
}

}  // namespace

DeadlineScope::DeadlineScope(std::chrono::steady_clock::time_point until) : outer_(scope_deadline) {
  scope_deadline = outer_ ? std::min(*outer_, until) : until;
}

DeadlineScope::~DeadlineScope() { scope_deadline = outer_; }

StopScope::StopScope(std::function<bool()> stopped) : stopped_(std::move(stopped)), outer_(innermost_stop) {
  innermost_stop = this;
}

StopScope::~StopScope() { innermost_stop = outer_; }

bool stop_requested() {
  if (runtime::process_stop().stop_requested()) return true;
  for (const StopScope* scope = innermost_stop; scope != nullptr; scope = scope->outer_) {
    if (scope->stopped_ && scope->stopped_()) return true;
  }
  return false;
}

Result<Response> send(const Request& request, const Limits& limits) {
  if (stop_requested()) return client_error(stop_text());
  const auto time_ms = exchange_time_ms(request, limits);
  if (!time_ms) return client_error("the deadline passed before the request went out");
  auto roots = root_certificates();
  if (!roots) return client_error(roots.error());

  // Outlives everything below that the handle is given pointers to: it is reset and given back last.
  const auto lease = handle_pool().borrow(origin_of(request.url), limits.reuse_connection);
  if (lease.get() == nullptr) return client_error("no connection handle could be made");
  Exchange ex;
  ex.handle = lease.get();
  ex.request = &request;
  ex.limits = &limits;
  CURL* h = ex.handle;
  char error_text[CURL_ERROR_SIZE] = {};
  Slist headers = header_list(request.headers);
  const char* schemes = limits.schemes == Schemes::HttpsOnly ? "https" : "http,https";

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, schemes);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, schemes);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, limits.connect_timeout_ms);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, limits.stall_bytes_per_second);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, limits.stall_seconds);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, *time_ms);
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, limits.reuse_connection ? 0L : 1L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, limits.reuse_connection ? 0L : 1L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  // Signed paths go out exactly as signed: no squashing of dot segments.
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  // Only the program's own roots: no CA file or folder of the operating system.
  curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  curl_blob blob{const_cast<char*>((*roots)->data()), (*roots)->size(), CURL_BLOB_COPY};
  curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  curl_easy_setopt(h, CURLOPT_TLS13_CIPHERS, TLS13_SUITES);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);

  if (request.receive_buffer > 0) {
    const std::size_t size = std::clamp<std::size_t>(request.receive_buffer, 16 * 1024, 512 * 1024);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(size));
  }

  if (request.method == "PUT") {
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    const std::uint64_t size = request.source ? request.body_size : request.body.size();
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    if (request.body_piece > 0) {
      // curl takes no buffer below 16 KiB; a small body needs no buffer larger than itself.
      const std::uint64_t piece = std::min<std::uint64_t>(std::min(request.body_piece, MAX_BODY_PIECE), size);
      curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(std::max<std::uint64_t>(piece, 16 * 1024)));
    }
    curl_easy_setopt(h, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(h, CURLOPT_READDATA, &ex);
  } else if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  const CURLcode rc = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &ex.response.status);
  long connects = 0;
  if (curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK && connects > 0) {
    opened_connections.fetch_add(static_cast<std::uint64_t>(connects), std::memory_order_relaxed);
  }

  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && ex.body_dropped)) return std::move(ex.response);
  if (ex.too_large) {
    return client_error("reply larger than " + std::to_string(limits.max_reply_bytes) + " bytes");
  }
  if (!ex.source_error.empty()) return client_error("request body: " + ex.source_error);
  if (rc == CURLE_ABORTED_BY_CALLBACK) return client_error(stop_text());
  if (!ex.sink_error.empty()) return client_error("reply body: " + ex.sink_error);
  std::string text = error_text[0] != '\0' ? error_text : curl_easy_strerror(rc);
  return client_error(std::move(text));
}

std::uint64_t connections_opened() { return opened_connections.load(std::memory_order_relaxed); }

std::string redact_url(std::string_view url) {
  auto [out, authority_end] = origin_part(url);
  std::size_t path_end = url.find_first_of("?#", authority_end);
  if (path_end == std::string_view::npos) path_end = url.size();
  out += url.substr(authority_end, path_end - authority_end);
  return out;
}

}  // namespace orvel_depot_lib::http
