#include "platform/shell/bridge_guard.h"

#include <sodium.h>

#include <cstdlib>

#include "core/encoding.h"
#include "core/sodium_init.h"

namespace orvel_depot_lib::shell {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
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
  if (facts.origin) {
    const std::string_view origin = *facts.origin;
    if (!origin.starts_with("http://")) return false;
    const std::string_view origin_host = origin.substr(7);
    if (origin_host != host_ip_ && origin_host != host_name_) return false;
  }
  return true;
}

bool BridgeGuard::admits(const RequestFacts& facts) const {
  if (!addressed_to_bridge(facts)) return false;
  if (facts.token_header && token_matches(*facts.token_header)) return true;
  if (facts.cookie_header) {
    if (auto value = cookie_value(*facts.cookie_header, TOKEN_COOKIE); value && token_matches(*value)) return true;
  }
  return false;
}

bool BridgeGuard::token_matches(std::string_view candidate) const {
  if (candidate.size() != token_.size()) return false;
  return sodium_memcmp(candidate.data(), token_.data(), token_.size()) == 0;
}

std::string BridgeGuard::session_cookie() const {
  return std::string(TOKEN_COOKIE) + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict";
}

std::optional<std::string_view> BridgeGuard::cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const std::size_t end = header.find(';');
    const std::string_view pair = trim(header.substr(0, end));
    const std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos && trim(pair.substr(0, eq)) == name) return trim(pair.substr(eq + 1));
    if (end == std::string_view::npos) break;
    header.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace orvel_depot_lib::shell
