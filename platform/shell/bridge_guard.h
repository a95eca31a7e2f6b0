// BridgeGuard: decides whether a request may reach the bridge at all. It must carry the run's token
// (header X-Orvel-Token or the cookie set when the window first opens "/?token=…"), name the bridge in
// its Host header (127.0.0.1:<port> or localhost:<port>) and, when it has an Origin, come from the
// bridge's own origin. Immutable after construction; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvel_depot_lib::shell {

inline constexpr std::string_view TOKEN_HEADER = "X-Orvel-Token";
inline constexpr std::string_view TOKEN_COOKIE = "ovd_token";
inline constexpr std::string_view TOKEN_QUERY = "token";

struct RequestFacts {
  std::optional<std::string_view> host;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> token_header;
  std::optional<std::string_view> cookie_header;
};

class BridgeGuard {
 public:
  BridgeGuard(std::string token, int port);

  // 32 random bytes as 64 lowercase hexadecimal characters.
  static std::string make_token();

  // Host and Origin are the bridge's own, and the header or cookie carries the token.
  bool admits(const RequestFacts& facts) const;
  // Host and Origin are the bridge's own (the token may still be missing).
  bool addressed_to_bridge(const RequestFacts& facts) const;
  // Constant-time comparison with the run's token.
  bool token_matches(std::string_view candidate) const;
  // The Set-Cookie value that lets the page's later requests carry the token.
  std::string session_cookie() const;

  const std::string& token() const { return token_; }

  // The value of one cookie in a Cookie header, or nothing.
  static std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name);

 private:
  std::string token_;
  std::string host_ip_;
  std::string host_name_;
};

}  // namespace orvel_depot_lib::shell
