// StoreGate: a TLS server of the test's own in front of s3rver that passes every request on as it came,
// and holds the one request a rule picks until the test lets it go, so that a program stands still at a
// known point of its store traffic (a chunk PUT in flight, a deletion half done) while the test acts.
//
// A held request waits before it is passed on (Hold::Before: the store has not seen it) or after the
// store answered it (Hold::After: the store has done it, the program does not know yet). release(true)
// lets it go on; release(false) answers it 503 without passing it on, as for a program killed meanwhile.
// One request is held at a time; the rule is asked for every request until it has picked one. The gate
// keeps what it has seen, so that a test can tell which requests came. Thread-safe.
#pragma once

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/store/store_fixture.h"

namespace orvel_depot_lib::test {

class StoreGate {
 public:
  // One request as the gate saw it: its method and its key below "/<bucket>/<user code>/".
  struct Seen {
    std::string method;
    std::string key;
  };
  enum class Hold { No, Before, After };
  using Rule = std::function<Hold(const Seen&)>;

  StoreGate()
      : server_([this](const httplib::Request& req, httplib::Response& res) { pass(req, res); },
                service_text("local_cert"), service_text("local_key")) {}
  ~StoreGate() { release(false); }

  std::string endpoint() const { return "127.0.0.1:" + std::to_string(server_.port()); }

  // From now on the first request that `rule` picks is held.
  void hold_when(Rule rule) {
    std::lock_guard lock(mutex_);
    rule_ = std::move(rule);
    hold_ = std::make_shared<HoldState>();
  }
  // The held request, waiting for one at most `wait`.
  std::optional<Seen> wait_held(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    if (!hold_) return std::nullopt;
    const auto hold = hold_;
    changed_.wait_for(lock, wait, [&] { return hold->seen.has_value(); });
    return hold->seen;
  }
  // How many of the requests seen so far `pick` picks.
  std::size_t count(const std::function<bool(const Seen&)>& pick) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(seen_.begin(), seen_.end(), pick));
  }
  // Lets the held request go on (`pass`) or answers it 503; also one that is not held yet.
  void release(bool pass) {
    {
      std::lock_guard lock(mutex_);
      rule_ = nullptr;
      if (hold_) hold_->let_go = pass;
      hold_.reset();
    }
    changed_.notify_all();
  }

 private:
  // One hold: the request it picked, and whether that may go on once the test has said.
  struct HoldState {
    std::optional<Seen> seen;
    std::optional<bool> let_go;
  };

  static std::string lower_case(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }

  static Seen seen_of(const httplib::Request& req) {
    // Path style: "/<bucket>/<user code>/<key>".
    std::string key = req.path;
    for (int part = 0; part < 2; ++part) {
      const std::size_t slash = key.find('/', 1);
      key = slash == std::string::npos ? std::string() : key.substr(slash);
    }
    if (!key.empty()) key.erase(0, 1);
    return {req.method, key};
  }

  void pass(const httplib::Request& req, httplib::Response& res) {
    const Seen seen = seen_of(req);
    Hold hold = Hold::No;
    std::shared_ptr<HoldState> state;
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(seen);
      if (rule_ && hold_ && !hold_->seen) hold = rule_(seen);
      if (hold != Hold::No) {
        state = hold_;
        state->seen = seen;
      }
    }
    changed_.notify_all();
    if (hold == Hold::Before && !wait_for_release(*state)) {
      res.status = 503;
      return;
    }
    forward(req, res);
    if (hold == Hold::After && !wait_for_release(*state)) res.status = 503;
  }

  // Waits until the test lets the held request go; whether it goes on.
  bool wait_for_release(HoldState& state) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return state.let_go.has_value(); });
    return *state.let_go;
  }

  void forward(const httplib::Request& req, httplib::Response& res) {
    httplib::SSLClient store("127.0.0.1", service_port("s3_port"));
    store.set_ca_cert_path(service_text("ca_file").c_str());
    store.enable_server_certificate_verification(true);
    store.set_url_encode(false);  // the target is passed on exactly as it came, presigned query included
    store.set_read_timeout(60, 0);
    httplib::Request out;
    out.method = req.method;
    out.path = req.target;
    out.body = req.body;
    for (const auto& [name, value] : req.headers) {
      const std::string lower = lower_case(name);
      if (lower == "host" || lower == "content-length" || lower == "connection" || lower == "transfer-encoding" ||
          lower == "expect" || lower.starts_with("remote_") || lower.starts_with("local_")) {
        continue;
      }
      out.headers.emplace(name, value);
    }
    auto answer = store.send(out);
    if (!answer) {
      res.status = 502;
      return;
    }
    res.status = answer->status;
    res.body = answer->body;
    for (const auto& [name, value] : answer->headers) {
      const std::string lower = lower_case(name);
      if (lower == "etag" || lower == "content-type" || lower == "last-modified") res.set_header(name, value);
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  Rule rule_;
  std::shared_ptr<HoldState> hold_;
  std::vector<Seen> seen_;
  LocalServer server_;  // last: it serves once the members above exist
};

}  // namespace orvel_depot_lib::test
