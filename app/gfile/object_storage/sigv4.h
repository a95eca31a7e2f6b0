// AWS Signature Version 4 for the S3 service: presigned query strings and signed request headers.
//
// Pure functions over their arguments (the caller passes the signing time): safe from any thread. Paths
// are given already URI-encoded, exactly as they go on the wire; S3 signs them as they are.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/http/http_client.h"

namespace orvel_depot_lib::gfile {

struct SigningKeys {
  std::string access_key;
  std::string secret_key;
};

// What is signed besides the keys: the request line, its host and the credential scope.
struct SigningTarget {
  std::string method;  // GET, PUT, DELETE
  std::string host;    // the Host header: host, and ":port" when the port is not the scheme's default
  std::string path;    // URI-encoded path, starting with "/"
  std::string region;
  std::string service = "s3";
};

inline constexpr std::string_view EMPTY_PAYLOAD_SHA256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// S3's URI encoding: every byte but A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex); "/" kept when asked.
std::string uri_encode(std::string_view text, bool keep_slash);
// "YYYYMMDDTHHMMSSZ" of `when` in UTC.
std::string amz_timestamp(std::chrono::system_clock::time_point when);

// The query string (without "?") that presigns `target` for `expires_seconds` from `when`, signature last.
std::string presign_query(const SigningKeys& keys, const SigningTarget& target,
                          std::chrono::system_clock::time_point when, std::int64_t expires_seconds);

// The headers that sign `target` with a body whose SHA-256 hex is `payload_sha256`: x-amz-date,
// x-amz-content-sha256 and Authorization, in this order.
http::Headers sign_headers(const SigningKeys& keys, const SigningTarget& target,
                           std::chrono::system_clock::time_point when, std::string_view payload_sha256);

}  // namespace orvel_depot_lib::gfile
