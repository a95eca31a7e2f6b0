/*
 * Turns an endpoint as typed into the URL, host header and encoded path of one object.
 * endpoint_address settles only the scheme, parse_endpoint then splits and checks the host, port
 * and base path, and object_address joins that result with a bucket and key. Malformed input comes
 * back as an error value, so the parsing must never let a number conversion throw. The host header
 * and path built here are also what gets signed, so the URL is assembled from those same two
 * strings.
 */
#include "app/gfile/object_storage/store_address.h"

#include <algorithm>
#include <cctype>

#include "app/gfile/object_storage/sigv4.h"

namespace orvel_depot_lib::gfile {
namespace {

// The size test comes first because std::equal reads as many characters of text as the prefix has.
bool starts_with_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

// Empty input is refused, so a caller that also limits the length can pass the text to std::stoi
// without an exception.
bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool is_ipv4(std::string_view host) {
  int parts = 0;
  while (true) {
    const std::size_t dot = host.find('.');
    const std::string_view part = host.substr(0, dot);
    if (!is_digits(part) || part.size() > 3 || std::stoi(std::string(part)) > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  return parts == 4;
}

// Tests the shape only: brackets, at least one colon, and otherwise hex digits, colons and dots.
bool is_ipv6_literal(std::string_view host) {
  if (host.size() < 4 || host.front() != '[' || host.back() != ']') return false;
  const std::string_view inner = host.substr(1, host.size() - 2);
  return inner.find(':') != std::string_view::npos &&
         std::all_of(inner.begin(), inner.end(), [](unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; });
}

// Letters, digits, "-", "_" and "." in dot-separated non-empty labels.
bool is_host_name(std::string_view host) {
  if (host.empty() || host.size() > 253 || host.front() == '.' || host.back() == '.') return false;
  if (host.find("..") != std::string_view::npos) return false;
  return std::all_of(host.begin(), host.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_' || c == '.'; });
}

// "%" is accepted because the base path is expected to be encoded already and is later used
// without another encoding.
bool is_path_char(unsigned char c) {
  return std::isalnum(c) || std::string_view("-._~!$&'()*+,;=:@/%").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

Result<std::string> endpoint_address(std::string_view endpoint) {
  if (starts_with_ci(endpoint, "https://")) return "https://" + std::string(endpoint.substr(8));
  if (starts_with_ci(endpoint, "http://")) return AppError(AppErrorKind::StoreInfoInvalid);
  return "https://" + std::string(endpoint);
}

Expected<StoreEndpoint, std::string> parse_endpoint(std::string_view address) {
  if (!address.starts_with("https://")) return Unexpected(std::string("endpoint is not an https address"));
  std::string_view rest = address.substr(8);
  const std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  // "@" would bring in user info, and "?" or "#" would start a query or fragment ahead of the
  // object path and the presigned query appended later.
  if (authority.find_first_of("@?#") != std::string_view::npos || path.find_first_of("?#") != std::string_view::npos) {
    return Unexpected(std::string("endpoint must be a host, an optional port and an optional path"));
  }

  StoreEndpoint out;
  std::string_view host = authority;
  const std::size_t colon = authority.rfind(':');
  const std::size_t bracket = authority.rfind(']');
  // A colon inside IPv6 brackets is not a port separator: in "[::1]:9000" the last colon lies
  // after the bracket and starts the port, while in "[::1]" it lies before it and no port is read.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    const std::string_view port = authority.substr(colon + 1);
    // At most five digits reach std::stoi, so it cannot overflow. A trailing colon with no port
    // fails as well.
    if (!is_digits(port) || port.size() > 5 || std::stoi(std::string(port)) < 1 || std::stoi(std::string(port)) > 65535) {
      return Unexpected(std::string("endpoint port is not a number from 1 to 65535"));
    }
    out.port = std::stoi(std::string(port));
    host = authority.substr(0, colon);
  }
  if (is_ipv6_literal(host)) {
    out.host_is_ip = true;
  } else if (!is_host_name(host)) {
    return Unexpected(std::string(host.empty() ? "endpoint has no host" : "endpoint host is not a host name"));
  } else {
    out.host_is_ip = is_ipv4(host);
  }
  out.host = std::string(host);
  if (!std::all_of(path.begin(), path.end(), [](unsigned char c) { return is_path_char(c); })) {
    return Unexpected(std::string("endpoint path holds characters that need encoding"));
  }
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // Without its trailing slashes "/a/b/" is kept as "/a/b" and "/" as "", so the "/" that
  // object_address adds never doubles up.
  out.base_path = std::string(path);
  return out;
}

bool is_virtual_hostable_bucket(std::string_view bucket) {
  if (bucket.size() < 3 || bucket.size() > 63) return false;
  const auto alnum_lower = [](unsigned char c) { return std::islower(c) || std::isdigit(c); };
  if (!alnum_lower(bucket.front()) || !alnum_lower(bucket.back())) return false;
  return std::all_of(bucket.begin(), bucket.end(), [&](unsigned char c) { return alnum_lower(c) || c == '-'; });
}

// With host h, port 9000 and key a/b, bucket "photos" gives host header "photos.h:9000" and path
// "/a/b", while "my.photos" gives "h:9000" and "/my.photos/a/b".
Expected<ObjectAddress, std::string> object_address(const StoreEndpoint& endpoint, std::string_view bucket,
                                                    std::string_view key) {
  if (bucket.empty()) return Unexpected(std::string("bucket name is empty"));
  if (!std::all_of(bucket.begin(), bucket.end(),
                   [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_' || c == '.'; })) {
    return Unexpected(std::string("bucket name holds characters a bucket name cannot have"));
  }
  ObjectAddress out;
  out.virtual_host = !endpoint.host_is_ip && is_virtual_hostable_bucket(bucket);
  const std::string host = out.virtual_host ? std::string(bucket) + "." + endpoint.host : endpoint.host;
  // The Host header carries the port unless it is the default one, as HTTP clients send it.
  out.host_header = host;
  if (endpoint.port && *endpoint.port != 443) out.host_header += ":" + std::to_string(*endpoint.port);
  out.path = endpoint.base_path;
  if (!out.virtual_host) out.path += "/" + uri_encode(bucket, false);
  // Slashes in the key stay path separators; other reserved bytes are encoded here, once, since
  // signing takes the path as it is.
  out.path += "/" + uri_encode(key, true);
  out.url = "https://" + out.host_header + out.path;
  return out;
}

}  // namespace orvel_depot_lib::gfile
