/*
 * Signs store requests with AWS Signature Version 4, either in the query of a presigned address or
 * in request headers. Both ways build a canonical request, which signature_of hashes and signs
 * with a key derived for the day, region and service. Each call formats its time once and uses
 * that text throughout, since the store recomputes the signature from the same values. The
 * target's path is signed as given, so it must already be in the encoded form that is sent.
 */
#include "app/gfile/object_storage/sigv4.h"

#include <ctime>

#include "core/digest.h"
#include "core/encoding.h"

namespace orvel_depot_lib::gfile {
namespace {

constexpr std::string_view ALGORITHM = "AWS4-HMAC-SHA256";

// For region us-east-1 and service s3 this gives the day followed by "/us-east-1/s3/aws4_request".
std::string scope_of(std::string_view day, const SigningTarget& target) {
  std::string scope(day);
  scope += '/';
  scope += target.region;
  scope += '/';
  scope += target.service;
  scope += "/aws4_request";
  return scope;
}

// HMAC chain: "AWS4" + secret over the day, then the region, the service and "aws4_request".
Sha256Digest signing_key(const SigningKeys& keys, std::string_view day, const SigningTarget& target) {
  const std::string first = "AWS4" + keys.secret_key;
  Sha256Digest k = hmac_sha256(as_bytes(first), as_bytes(day));
  k = hmac_sha256(k, as_bytes(target.region));
  k = hmac_sha256(k, as_bytes(target.service));
  return hmac_sha256(k, as_bytes("aws4_request"));
}

std::string signature_of(const SigningKeys& keys, const SigningTarget& target, std::string_view timestamp,
                         std::string_view canonical_request) {
  // The first eight characters are the year, month and day. Scope and key must use the same day,
  // or the signature will not verify.
  const std::string_view day = timestamp.substr(0, 8);
  std::string to_sign(ALGORITHM);
  to_sign += '\n';
  to_sign += timestamp;
  to_sign += '\n';
  to_sign += scope_of(day, target);
  to_sign += '\n';
  to_sign += hex_encode(sha256(as_bytes(canonical_request)));
  const Sha256Digest key = signing_key(keys, day, target);
  const Sha256Digest mac = hmac_sha256(key, as_bytes(to_sign));
  return hex_encode(mac);
}

}  // namespace

// Works byte by byte, so a space becomes %20 and a two-byte UTF-8 letter becomes two escapes. The
// signature scheme requires upper-case hex digits.
std::string uri_encode(std::string_view text, bool keep_slash) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Unsigned, so that bytes from 0x80 up shift to an index of 8 to 15 instead of a negative one.
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved || (keep_slash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0x0f];
    }
  }
  return out;
}

std::string amz_timestamp(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&t, &utc);
  // Eight date digits, "T", six time digits and "Z" make 16 characters, plus the terminating null.
  char text[17];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

std::string presign_query(const SigningKeys& keys, const SigningTarget& target,
                          std::chrono::system_clock::time_point when, std::int64_t expires_seconds) {
  const std::string timestamp = amz_timestamp(when);
  const std::string credential = keys.access_key + "/" + scope_of(timestamp.substr(0, 8), target);
  // Already in the byte order of the parameter names, which the canonical query requires.
  std::string query = "X-Amz-Algorithm=" + std::string(ALGORITHM);
  // The slashes of the scope are encoded too, as %2F, because this is a query value.
  query += "&X-Amz-Credential=" + uri_encode(credential, false);
  query += "&X-Amz-Date=" + timestamp;
  query += "&X-Amz-Expires=" + std::to_string(expires_seconds);
  query += "&X-Amz-SignedHeaders=host";

  std::string canonical = target.method + "\n" + target.path + "\n" + query + "\n";
  canonical += "host:" + target.host + "\n\nhost\nUNSIGNED-PAYLOAD";
  // Appended only after signing: the signature cannot cover itself, and the canonical query must
  // hold just the parameters before it.
  query += "&X-Amz-Signature=" + signature_of(keys, target, timestamp, canonical);
  return query;
}

http::Headers sign_headers(const SigningKeys& keys, const SigningTarget& target,
                           std::chrono::system_clock::time_point when, std::string_view payload_sha256) {
  const std::string timestamp = amz_timestamp(when);
  // Lower-case and sorted, in the same order as the canonical header lines below; a header added
  // to one must be added to the other.
  constexpr std::string_view SIGNED = "host;x-amz-content-sha256;x-amz-date";
  // The second line break leaves the query line empty, so this signature fits only a request
  // without query parameters.
  std::string canonical = target.method + "\n" + target.path + "\n\n";
  canonical += "host:" + target.host + "\n";
  canonical += "x-amz-content-sha256:" + std::string(payload_sha256) + "\n";
  canonical += "x-amz-date:" + timestamp + "\n\n";
  canonical += std::string(SIGNED) + "\n" + std::string(payload_sha256);

  std::string authorization(ALGORITHM);
  authorization += " Credential=" + keys.access_key + "/" + scope_of(timestamp.substr(0, 8), target);
  authorization += ", SignedHeaders=" + std::string(SIGNED);
  authorization += ", Signature=" + signature_of(keys, target, timestamp, canonical);
  // Host is signed but not returned, so the request must go out with exactly target.host as its
  // Host header.
  return {{"x-amz-date", timestamp},
          {"x-amz-content-sha256", std::string(payload_sha256)},
          {"Authorization", std::move(authorization)}};
}

}  // namespace orvel_depot_lib::gfile
