/*
 * Computes the signing values of a POST request: it hashes the body, lays out a canonical text
 * around that hash and signs the text with a key derived from the secret key. The receiver has to
 * rebuild the same bytes, so changing a separator, a line's place or a header name changes the
 * signature.
 */
#include "app/sync/sync_signing.h"

#include <cstdlib>

#include "core/digest.h"
#include "core/encoding.h"

namespace orvel_depot_lib::sync {

std::string sync_key_prefix() {
  const char* value = std::getenv(SYNC_KEY_PREFIX_SETTING);
  return value != nullptr && *value != '\0' ? std::string(value) : std::string(DEFAULT_SYNC_KEY_PREFIX);
}

SyncSignature sign_sync_request(std::string_view access_key, std::string_view secret_key, std::string_view host,
                                std::string_view path, ByteView body, std::string_view date,
                                std::string_view key_prefix) {
  const std::string content_sha256 = hex_encode(sha256(body));
  // The time part is a constant, so identical requests signed on the same day get identical
  // signatures.
  const std::string timestamp = std::string(date) + "T000000Z";
  const std::string scope = std::string(date) + "/ovl_request";
  // These names follow the order of the header lines below and are sent again in the Authorization
  // value, so all three places must change together.
  constexpr std::string_view SIGNED = "host;x-ovl-content-sha256;x-ovl-date";

  // Nine lines, each ended by a line feed; the date line carries the timestamp, not the bare date.
  std::string canonical = "POST\n";
  canonical += std::string(path) + "\n";
  canonical += "\n";
  canonical += "host:" + std::string(host) + "\n";
  canonical += "x-ovl-content-sha256:" + content_sha256 + "\n";
  canonical += "x-ovl-date:" + timestamp + "\n";
  canonical += "\n";
  canonical += std::string(SIGNED) + "\n";
  canonical += content_sha256 + "\n";
  // The canonical request is signed as it stands, not hashed.
  const std::string to_sign = "HMAC-SHA256\n" + timestamp + "\n" + scope + "\n" + canonical;

  const std::string first_key = std::string(key_prefix) + std::string(secret_key);
  // Each result keys the next step: the prefixed secret signs the date, that digest signs the
  // request label, and the last one signs the text. With prefix "ovl" and secret "abc" the chain
  // starts from "ovlabc", and the derived key changes with the date.
  const Sha256Digest k1 = hmac_sha256(as_bytes(first_key), as_bytes(date));
  const Sha256Digest k2 = hmac_sha256(k1, as_bytes("ovl_request"));
  const Sha256Digest mac = hmac_sha256(k2, as_bytes(to_sign));

  SyncSignature out;
  out.content_sha256 = content_sha256;
  out.date = std::string(date);
  out.authorization = "HMAC-SHA256 Credential=" + std::string(access_key) + "/" + scope + ",SignedHeaders=" +
                      std::string(SIGNED) + ",Signature=" + hex_encode(mac);
  return out;
}

SyncSignature sign_sync_request(std::string_view access_key, std::string_view secret_key, std::string_view host,
                                std::string_view path, ByteView body, std::string_view date) {
  return sign_sync_request(access_key, secret_key, host, path, body, date, sync_key_prefix());
}

}  // namespace orvel_depot_lib::sync
