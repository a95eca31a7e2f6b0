/*
 * Checks where a request is addressed and which secret it carries, through separate calls. The
 * constructor fixes the token and the two accepted host texts, and no method changes them
 * afterwards. Capabilities are recomputed from the token at each check, so none is stored or
 * expires on its own.
 */
#include "platform/shell/bridge_guard.h"

#include <sodium.h>

#include <cstdlib>

#include "core/digest.h"
#include "core/encoding.h"
#include "core/sodium_init.h"

namespace orvel_depot_lib::shell {
namespace {

// Whether a secret the request carries is the expected one, in time that does not depend on where
// they differ.
bool same_secret(std::string_view candidate, std::string_view expected) {
  // sodium_memcmp reads the same number of bytes from both sides, so unequal lengths must end
  // here.
  if (candidate.size() != expected.size()) return false;
  return sodium_memcmp(candidate.data(), expected.data(), expected.size()) == 0;
}

}  // namespace

BridgeGuard::BridgeGuard(std::string token, int port)
    : token_(std::move(token)),
      host_ip_("127.0.0.1:" + std::to_string(port)),
      host_name_("localhost:" + std::to_string(port)) {}

std::string BridgeGuard::make_token() {
  if (!sodium_ready()) std::abort();  // no random source: nothing could be kept safe
  Bytes raw(32);
  randombytes_buf(raw.data(), raw.size());
  std::string token = hex_encode(raw);
  sodium_memzero(raw.data(), raw.size());
  return token;
}

bool BridgeGuard::addressed_to_bridge(const RequestFacts& facts) const {
  if (!facts.host || (*facts.host != host_ip_ && *facts.host != host_name_)) return false;
  // A request without an Origin passes on its Host alone. With port 8080 the part after the seven
  // characters of the scheme must be exactly localhost:8080 or the numeric form; it need not be
  // the form that Host used.
  if (facts.origin) {
    const std::string_view origin = *facts.origin;
    if (!origin.starts_with("http://")) return false;
    const std::string_view origin_host = origin.substr(7);
    if (origin_host != host_ip_ && origin_host != host_name_) return false;
  }
  return true;
}

bool BridgeGuard::token_matches(std::string_view candidate) const { return same_secret(candidate, token_); }

std::string BridgeGuard::capability(std::string_view path) const {
  const Sha256Digest mac = hmac_sha256(as_bytes(token_), as_bytes(path));
  return hex_encode(ByteView(mac.data(), mac.size()));
}

bool BridgeGuard::capability_matches(std::string_view path, std::string_view candidate) const {
  return same_secret(candidate, capability(path));
}

}  // namespace orvel_depot_lib::shell
