// BridgeGuard: decides whether a request may reach the bridge at all. It must name the bridge in its Host
// header (127.0.0.1:<port> or localhost:<port>), come from the bridge's own origin when it has an Origin,
// and carry the run's token in the header X-Orvel-Token — or, for the loads a browser makes on its own
// (media and image sources, the events stream, the interface's files), a capability: a key derived from
// the token for that one address, which opens nothing else. A browser never holds the token in a cookie,
// so it never sends it to another port of the loopback host. Immutable after construction; safe from any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvel_depot_lib::shell {

inline constexpr std::string_view TOKEN_HEADER = "X-Orvel-Token";
inline constexpr std::string_view TOKEN_QUERY = "token";
inline constexpr std::string_view CAPABILITY_QUERY = "cap";

struct RequestFacts {
  std::optional<std::string_view> host;
  std::optional<std::string_view> origin;
};

class BridgeGuard {
 public:
  BridgeGuard(std::string token, int port);

  // 32 random bytes as 64 lowercase hexadecimal characters.
  static std::string make_token();

  // Host and Origin are the bridge's own (the token may still be missing).
  bool addressed_to_bridge(const RequestFacts& facts) const;
  // Constant-time comparison with the run's token.
  bool token_matches(std::string_view candidate) const;

  // The capability of one address: HMAC-SHA256 keyed with the token's text over the address's path as
  // sent (still percent-encoded), as 64 lowercase hexadecimal characters. The page derives the same.
  std::string capability(std::string_view path) const;
  // Constant-time comparison with the capability of `path`.
  bool capability_matches(std::string_view path, std::string_view candidate) const;

  const std::string& token() const { return token_; }

 private:
  std::string token_;
  std::string host_ip_;
  std::string host_name_;
};

}  // namespace orvel_depot_lib::shell
