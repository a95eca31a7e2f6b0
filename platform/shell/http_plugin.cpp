/*
 * Runs HTTP requests for the page in steps: open checks and records a request and returns its id,
 * send performs it and returns status and headers, and read_body hands over the body and forgets
 * the request. cancel may come at any point between. The requests live in a map guarded by mutex_,
 * held as shared pointers so that a running transfer keeps its request after the map drops it. The
 * transfer itself runs without the lock, and its result is stored only when it has ended.
 */
#include "platform/shell/http_plugin.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>


namespace orvel_depot_lib::shell {
namespace {

using nlohmann::json;

// The headers stay raw JSON here, so that open can check the shape of each pair itself.
struct OpenArgs {
  std::string method, url;
  std::optional<json> headers;
  std::optional<std::string> body;
  std::optional<std::uint64_t> connect_timeout;
};
struct RidArgs {
  std::uint64_t rid = 0;
};

std::string caller(std::string_view operation) { return "plugin operation " + std::string(operation); }

Rejection rejection(std::string_view operation, std::string_view text) {
  return Rejection{caller(operation) + " " + std::string(text)};
}

void init_curl() {
  // call_once also makes a concurrent first caller wait until the library's global setup has
  // finished.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Letters, digits, hyphen and underscore only, so a name cannot contain the colon or line break
// that would end it early.
bool header_name_ok(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_';
  });
}

bool header_value_ok(std::string_view value) {
  // A line break would start another header line, and a zero byte would cut the text short where
  // send passes it on as a C string.
  return value.find_first_of("\r\n") == std::string_view::npos && value.find('\0') == std::string_view::npos;
}

// What one transfer collects, kept on send's stack. Only the callbacks of that transfer write to
// it, so it needs no lock.
struct Transfer {
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::size_t limit = 0;
  bool too_large = false;
  const std::atomic<bool>* cancelled = nullptr;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // Checked before appending, so the body never exceeds the limit: with a limit of 100 and 90
  // bytes held, a piece of 10 fits and one of 11 ends the transfer. The flag lets send tell this
  // from other write failures.
  if (t->body.size() + n > t->limit) {
    t->too_large = true;
    return 0;  // ends the transfer
  }
  t->body.append(data, n);
  return n;
}

// Called by libcurl once per header line, status line and closing blank line included; the blank
// one matches neither branch. Returning less than the full length would abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  const std::size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
    t->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  } else if (line.starts_with("HTTP/")) {
    t->headers.clear();  // a new answer (after 100 Continue) starts its own header list
  }
  return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A nonzero result makes libcurl abort, so a cancellation takes effect at the next progress
  // call.
  return static_cast<Transfer*>(user)->cancelled->load() ? 1 : 0;
}

}  // namespace

Expected<std::uint64_t, Rejection> HttpPlugin::open(const json& args, const UrlScope* scope) {
  constexpr std::string_view OP = "http.fetch_open";
  auto a = decode_args<OpenArgs>(&args,
                                 std::tuple{arg("method", &OpenArgs::method), arg("url", &OpenArgs::url),
                                            arg("headers", &OpenArgs::headers), arg("body", &OpenArgs::body),
                                            arg("connectTimeout", &OpenArgs::connect_timeout)},
                                 caller(OP));
  if (!a) return Unexpected{a.error()};
  if (!a->url.starts_with("https://") && !a->url.starts_with("http://")) {
    return Unexpected{rejection(OP, "takes http and https addresses only")};
  }
  // An operation without a scope may reach no address at all. The scope is tested on the same text
  // that send later gives to libcurl.
  if (scope == nullptr || !scope->allows(a->url)) return Unexpected{rejection(OP, "refused the address " + a->url)};
  static constexpr std::string_view METHODS[] = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};
  // The comparison is exact, so a lowercase get is refused.
  if (std::find(std::begin(METHODS), std::end(METHODS), a->method) == std::end(METHODS)) {
    return Unexpected{rejection(OP, "does not know the method " + a->method)};
  }
  auto request = std::make_shared<Request>();
  request->method = a->method;
  request->url = a->url;
  request->body = a->body.value_or("");
  request->connect_timeout =
      a->connect_timeout ? std::chrono::milliseconds(*a->connect_timeout) : limits_.default_connect_timeout;
  if (a->headers) {
    if (!a->headers->is_array()) return Unexpected{rejection(OP, "takes headers as a list of name and value pairs")};
    for (const auto& h : *a->headers) {
      // The order matters: the size and types are tested before the elements are read as text. A
      // valid entry is a pair such as ["Accept", "text/html"].
      if (!h.is_array() || h.size() != 2 || !h[0].is_string() || !h[1].is_string() ||
          !header_name_ok(h[0].get<std::string>()) || !header_value_ok(h[1].get<std::string>())) {
        return Unexpected{rejection(OP, "takes headers as a list of name and value pairs")};
      }
      request->headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
    }
  }
  const auto now = std::chrono::steady_clock::now();
  request->waiting_since = now;
  std::lock_guard lock(mutex_);
  // Runs before the count, so abandoned requests do not use up the limit.
  drop_stale(now);
  if (requests_.size() >= limits_.max_requests) return Unexpected{rejection(OP, "has too many open requests")};
  const std::uint64_t id = next_id_++;
  requests_.emplace(id, std::move(request));
  return id;
}

// The caller must hold mutex_. Requests being sent are spared, since the total timeout bounds
// them; the others are measured from when they were opened or answered.
void HttpPlugin::drop_stale(std::chrono::steady_clock::time_point now) {
  std::erase_if(requests_, [&](const auto& entry) {
    const Request& r = *entry.second;
    return r.stage != Stage::Sending && now - r.waiting_since > limits_.idle_lifetime;
  });
}

// Gives null both for arguments that do not decode and for an unknown id. It takes mutex_ itself,
// so callers must not hold it yet.
std::shared_ptr<HttpPlugin::Request> HttpPlugin::find(const json& args, std::string_view operation) {
  auto a = decode_args<RidArgs>(&args, std::tuple{arg("rid", &RidArgs::rid)}, caller(operation));
  if (!a) return nullptr;
  std::lock_guard lock(mutex_);
  const auto it = requests_.find(a->rid);
  return it == requests_.end() ? nullptr : it->second;
}

Expected<json, Rejection> HttpPlugin::send(const json& args) {
  constexpr std::string_view OP = "http.fetch_send";
  auto request = find(args, OP);
  if (!request) return Unexpected{rejection(OP, "names no open request")};
  {
    std::lock_guard lock(mutex_);
    // Test and change share one lock, so of two simultaneous sends only one goes on.
    if (request->stage != Stage::Opened) return Unexpected{rejection(OP, "was called twice for one request")};
    request->stage = Stage::Sending;
  }
  init_curl();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return Unexpected{rejection(OP, "could not start a transfer")};
  Transfer transfer{.body = {}, .headers = {}, .limit = limits_.max_body_bytes, .too_large = false,
                    .cancelled = &request->cancelled};
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request->headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, request->url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request->method.c_str());
  // CUSTOMREQUEST changes only the method word; without NOBODY libcurl would still expect a body
  // after a HEAD.
  if (request->method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  if (!request->body.empty()) {
    // libcurl does not copy this body, so it must stay unchanged until the transfer ends. The
    // explicit size lets it contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request->body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request->body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);  // a redirect could leave the scope
  // Keeps libcurl from using signals for timeouts, which would affect the other threads of the
  // process.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request->connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits_.total_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  // Progress calls are off by default; without this line on_progress would not run and cancelling
  // could not stop a transfer.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  // Blocks this thread until the transfer ends, without mutex_, so other requests can be opened or
  // cancelled meanwhile.
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // Concerns failed transfers only: an answer with status 404 or 500 still arrives as CURLE_OK.
  if (code != CURLE_OK) {
    {
      std::lock_guard lock(mutex_);
      // Frees the place at once, as there is no answer to read. If cancel removed the entry first,
      // this erases nothing.
      requests_.erase(args["rid"].get<std::uint64_t>());
    }
    // Asked first, so a cancelled request is reported as such whatever libcurl returned.
    if (request->cancelled) return Unexpected{rejection(OP, "was cancelled")};
    if (transfer.too_large) return Unexpected{rejection(OP, "got an answer over the size limit")};
    return Unexpected{rejection(OP, std::string("failed - ") + curl_easy_strerror(code))};
  }
  {
    std::lock_guard lock(mutex_);
    request->answer_body = std::move(transfer.body);
    request->stage = Stage::Answered;
    // Restarts the idle time, so a long transfer does not shorten the time left for reading the
    // body.
    request->waiting_since = std::chrono::steady_clock::now();
  }
  json header_list = json::array();
  // A list of pairs keeps the order and repeated names such as Set-Cookie, which an object would
  // merge.
  for (auto& [name, value] : transfer.headers) header_list.push_back(json::array({name, value}));
  return json{{"status", status}, {"url", request->url}, {"headers", std::move(header_list)}};
}

Expected<json, Rejection> HttpPlugin::read_body(const json& args) {
  constexpr std::string_view OP = "http.fetch_read_body";
  auto request = find(args, OP);
  std::lock_guard lock(mutex_);
  // A transfer still running owns its answer: it counts as answered only once it has ended.
  if (!request || request->stage != Stage::Answered) return Unexpected{rejection(OP, "names no answered request")};
  // The body can be fetched once; the local pointer keeps the request alive for the move below.
  requests_.erase(args["rid"].get<std::uint64_t>());
  // The answer's writer replaces bytes that are not UTF-8, so the text is always valid JSON.
  return json(std::move(request->answer_body));
}

Expected<json, Rejection> HttpPlugin::cancel(const json& args) {
  auto request = find(args, "http.fetch_cancel");
  if (request) {
    // Set on the request itself, so a send that is running sees it even though the entry is erased
    // next. An unknown id also gets null, so cancelling twice is no error.
    request->cancelled = true;
    std::lock_guard lock(mutex_);
    requests_.erase(args["rid"].get<std::uint64_t>());
  }
  return json(nullptr);
}

}  // namespace orvel_depot_lib::shell
