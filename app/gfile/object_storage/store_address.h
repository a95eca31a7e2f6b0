// Where a store's objects live: the endpoint address of a store and the address of one object in it.
//
// Pure functions: safe from any thread. A bucket goes into the host name (virtual-host style) wherever the
// S3 addressing rules allow it: a DNS-label bucket name (no dots, since a dotted name breaks the
// certificate match over HTTPS) on an endpoint that is a host name; otherwise, and always for an
// IP-address endpoint, it is the first path segment (path style).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/error.h"

namespace orvel_depot_lib::gfile {

// The parsed endpoint address: https only.
struct StoreEndpoint {
  std::string host;       // as written; IPv6 with its brackets
  std::optional<int> port;
  std::string base_path;  // "" or "/a/b" (no trailing "/")
  bool host_is_ip = false;
};

// One object: the URL to send to (without query) and what the signature covers.
struct ObjectAddress {
  std::string url;          // https://host[:port]/path
  std::string host_header;  // host[:port]
  std::string path;         // URI-encoded, as on the wire
  bool virtual_host = false;
};

// The endpoint address of a store as the user typed it: used as it is when it starts with "https://" (in
// any case), else with "https://" in front. A plain-HTTP endpoint ("http://" in any case) is
// StoreInfoInvalid: the store client speaks HTTPS only.
Result<std::string> endpoint_address(std::string_view endpoint);

// Parses an address made by endpoint_address; a message when it is not a usable https endpoint.
Expected<StoreEndpoint, std::string> parse_endpoint(std::string_view address);

// The address of `key` in `bucket` (both unencoded); a message when the bucket name cannot be addressed.
Expected<ObjectAddress, std::string> object_address(const StoreEndpoint& endpoint, std::string_view bucket,
                                                    std::string_view key);

// Whether `bucket` may stand in the host name over HTTPS.
bool is_virtual_hostable_bucket(std::string_view bucket);

}  // namespace orvel_depot_lib::gfile
