/*
 * Turns the configured address into the scheme, host with port, path and query that requests use,
 * or refuses it. parse_url cuts the text from left to right and hands the host to parse_host,
 * which sends bracketed text to the IPv6 parser and names ending in a number to the IPv4 parser;
 * path and query are normalised separately. Parsing only describes the address. The rules on what
 * may be contacted, an explicit port and no plain http beyond this machine, are applied afterwards
 * in parse_sync_url, using the port and loopback flag that parsing recorded.
 */
#include "app/sync/sync_url.h"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/encoding.h"
#include "platform/log/log.h"

namespace orvel_depot_lib::sync {
namespace {

constexpr std::string_view TARGET = "orvel_depot_lib::sync_service";

struct Url {
  std::string scheme;
  std::string host;
  // Empty when the URL names no port, has nothing after the colon, or names the scheme's default
  // port.
  std::optional<std::uint32_t> port;
  std::string path;
  std::string query;
  bool has_user_info = false;
  bool host_is_loopback = false;
};

// The failure's name, or an empty text for a scheme that is refused rather than unparseable.
using Parsed = Expected<Url, std::string>;

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// Returns -1 for a character that is no hex digit; callers test for that before using the value.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  c = lower(c);
  return (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
}

// One IPv4 number: decimal, 0x-hex or 0-octal. nullopt when it is not a number.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int base = 10;
  // The prefix picks the base: "0x7f" is 127 and "010" is 8, while "08" is no number because 8 is
  // not an octal digit. A lone "0" stays decimal.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  // Only a bare "0x" gets here with nothing left, and it counts as zero.
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    const int d = hex_value(c);
    if (d < 0 || d >= base) return std::nullopt;
    value = value * base + d;
    if (value > 0xFFFFFFFFull * 256) value = 0xFFFFFFFFull * 256;  // stays "too large" without overflow
  }
  return value;
}

// Keeps empty pieces and returns at least one, so callers may use back() without a check: "1.2."
// gives "1", "2" and "". The pieces are views into s and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

bool ends_in_a_number(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return ipv4_number(last).has_value();
}

Expected<std::uint32_t, std::string> parse_ipv4(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return Unexpected(std::string("invalid IPv4 address"));
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return Unexpected(std::string("invalid IPv4 address"));
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return Unexpected(std::string("invalid IPv4 address"));
  }
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return Unexpected(std::string("invalid IPv4 address"));
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

Expected<std::array<std::uint16_t, 8>, std::string> parse_ipv6(std::string_view in) {
  const auto fail = [] { return Unexpected(std::string("invalid IPv6 address")); };
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  // Index of the piece that follows the "::", or -1 while none was seen. A second "::" is refused,
  // since the split of zeros between the two would be ambiguous.
  int compress = -1;
  std::size_t p = 0;
  if (p < in.size() && in[p] == ':') {
    if (p + 1 >= in.size() || in[p + 1] != ':') return fail();
    p += 2;
    compress = ++piece;
  }
  while (p < in.size()) {
    if (piece == 8) return fail();
    if (in[p] == ':') {
      if (compress != -1) return fail();
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && p < in.size() && hex_value(in[p]) >= 0) {
      value = value * 16 + hex_value(in[p]);
      ++p;
      ++length;
    }
    // A dot means the digits just read were decimal and start an embedded IPv4 address. The
    // position goes back to read them again; the address needs two pieces, so it may start at
    // piece 6 at the latest.
    if (p < in.size() && in[p] == '.') {
      if (length == 0 || piece > 6) return fail();
      p -= length;
      int seen = 0;
      while (p < in.size()) {
        int ipv4_piece = -1;
        if (seen > 0) {
          if (in[p] == '.' && seen < 4) ++p;
          else return fail();
        }
        if (p >= in.size() || !is_digit(in[p])) return fail();
        while (p < in.size() && is_digit(in[p])) {
          const int n = in[p] - '0';
          // A digit after a leading zero is refused, so "01" fails here, unlike in a plain IPv4
          // host where it would be octal.
          if (ipv4_piece == -1) ipv4_piece = n;
          else if (ipv4_piece == 0) return fail();
          else ipv4_piece = ipv4_piece * 10 + n;
          if (ipv4_piece > 255) return fail();
          ++p;
        }
        // Two decimal numbers share one piece: 1.2 gives 0x0102. The piece index therefore
        // advances after the second and the fourth number.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return fail();
      break;
    }
    if (p < in.size() && in[p] == ':') {
      // A single colon has to be followed by more text, so "1:2:3:4:5:6:7:8:" is refused.
      ++p;
      if (p >= in.size()) return fail();
    } else if (p < in.size()) {
      return fail();
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  // Moves the pieces read after "::" to the end and leaves zeros in the gap. For "::1" the value
  // sits at index 1 with compress 1 and piece 2, so one swap carries it to index 7. Without "::"
  // all eight pieces must be present.
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail();
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces is compressed.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    // Starting from length 1 leaves a single zero piece written out, and the strict comparison
    // keeps the first of two equally long runs.
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // A preceding piece has already written its own colon, so one more completes the "::"; only
      // a run at the very start needs both.
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    std::string piece;
    for (unsigned v = a[i]; v > 0 || piece.empty(); v >>= 4) piece.insert(piece.begin(), HEX[v & 0xF]);
    out += piece;
    if (i != 7) out += ':';
  }
  return out + "]";
}

bool forbidden_domain_char(unsigned char c) {
  return c <= 0x20 || c == 0x7F || std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

Expected<std::pair<std::string, bool>, std::string> parse_host(std::string_view input) {
  if (input.empty()) return Unexpected(std::string("empty host"));
  if (input.front() == '[') {
    if (input.back() != ']') return Unexpected(std::string("invalid IPv6 address"));
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return Unexpected(address.error());
    const std::array<std::uint16_t, 8> loopback = {0, 0, 0, 0, 0, 0, 0, 1};
    return std::pair{serialize_ipv6(*address), *address == loopback};
  }
  // Decoding comes before the character check and the IPv4 test, so an escaped "%2F" is refused as
  // a slash and escaped digits are still recognised as an address.
  std::string domain = percent_decode(input);
  const bool ascii = std::all_of(domain.begin(), domain.end(), [](unsigned char c) { return c < 0x80; });
  if (ascii) {
    std::transform(domain.begin(), domain.end(), domain.begin(), lower);
  } else {
    char* out = nullptr;
    // On success libidn2 allocates the result, which is copied and then released with idn2_free.
    if (idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL) != IDN2_OK) {
      return Unexpected(std::string("invalid international domain name"));
    }
    domain = out;
    idn2_free(out);
  }
  if (domain.empty()) return Unexpected(std::string("empty host"));
  if (std::any_of(domain.begin(), domain.end(), [](unsigned char c) { return forbidden_domain_char(c); })) {
    return Unexpected(std::string("invalid domain character"));
  }
  if (ends_in_a_number(domain)) {
    auto address = parse_ipv4(domain);
    if (!address) return Unexpected(address.error());
    const std::uint32_t a = *address;
    return std::pair{std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
                         std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF),
                     (a >> 24) == 127};
  }
  const bool loopback = domain == "localhost" || domain.ends_with(".localhost");
  return std::pair{domain, loopback};
}

// "%" is not in the set, so escapes already present in the path pass through instead of being
// encoded twice.
bool in_path_encode_set(unsigned char c) {
  return c < 0x20 || c > 0x7E || std::string_view(" \"#<>?`{}").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool is_double_dot(std::string_view s) {
  if (s == "..") return true;
  std::string l(s);
  std::transform(l.begin(), l.end(), l.begin(), lower);
  return l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Splits at "/" and "\\", resolving dot segments as they close. "/a/b/../c" gives "/a/c", and ".."
// at the root removes nothing. Empty segments are kept, so "/a//b" stays as it is.
std::string parse_path(std::string_view input) {
  std::vector<std::string> segments;
  std::string current;
  bool ended_on_dot = false;
  const auto flush = [&](bool last) {
    ended_on_dot = false;
    if (is_double_dot(current)) {
      if (!segments.empty()) segments.pop_back();
      ended_on_dot = true;
    } else if (is_single_dot(current)) {
      ended_on_dot = true;
    } else {
      segments.push_back(current);
    }
    // A path that ends on a dot segment names a folder and keeps its final slash: "/a/b/.."
    // becomes "/a/".
    if (ended_on_dot && last) segments.emplace_back();
    current.clear();
  };
  // The input starts with "/" or "\\" (or is empty); the first separator opens the first segment.
  if (!input.empty()) input.remove_prefix(1);
  static constexpr char HEX[] = "0123456789ABCDEF";
  // Runs one step past the end so that the last segment, which no separator closes, is flushed
  // too.
  for (std::size_t i = 0; i <= input.size(); ++i) {
    if (i == input.size()) {
      flush(true);
      break;
    }
    const unsigned char c = input[i];
    if (c == '/' || c == '\\') {
      flush(false);
      continue;
    }
    if (in_path_encode_set(c)) {
      current += '%';
      current += HEX[c >> 4];
      current += HEX[c & 0xF];
    } else {
      current += static_cast<char>(c);
    }
  }
  std::string path;
  for (const auto& s : segments) path += "/" + s;
  return path.empty() ? "/" : path;
}

// The special-query percent-encode set.
std::string parse_query(std::string_view input) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : input) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x21 || c > 0x7E || std::string_view("\"#<>'").find(ch) != std::string_view::npos) {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

Parsed parse_url(std::string_view raw) {
  std::string text;
  // Tabs and line breaks are dropped anywhere in the text, before any piece is cut out; spaces and
  // control characters go only at the two ends.
  for (char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  }
  std::string_view s = text;
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);

  std::size_t colon = 0;
  if (s.empty() || !is_alpha(s[0])) return Unexpected(std::string("relative URL without a base"));
  while (colon < s.size() && (is_alpha(s[colon]) || is_digit(s[colon]) || s[colon] == '+' || s[colon] == '-' ||
                              s[colon] == '.')) {
    ++colon;
  }
  if (colon >= s.size() || s[colon] != ':') return Unexpected(std::string("relative URL without a base"));
  Url url;
  url.scheme = std::string(s.substr(0, colon));
  std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(), lower);
  // Other schemes may well be URLs, but no sync request goes there: refused without a parse error.
  if (url.scheme != "http" && url.scheme != "https") return Unexpected(std::string());

  std::string_view rest = s.substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  std::size_t authority_end = rest.find_first_of("/\\?#");
  if (authority_end == std::string_view::npos) authority_end = rest.size();
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view after = rest.substr(authority_end);
  // Takes the last "@", so an earlier one belongs to the user info. Cutting it off before the port
  // search keeps the colon of "user:password@" from being read as a port separator.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
    url.has_user_info = true;
  }

  // The port is what follows the last ":" outside brackets.
  std::string_view host_text = authority;
  std::size_t port_colon = std::string_view::npos;
  // The scan stops at the first colon outside brackets: "[::1]:8443" gives port 8443, while
  // "a:1:2" leaves "1:2" as the port text, which the digit check refuses.
  for (std::size_t i = 0, depth = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') depth = 1;
    if (authority[i] == ']') depth = 0;
    if (authority[i] == ':' && depth == 0) {
      port_colon = i;
      break;
    }
  }
  if (port_colon != std::string_view::npos) {
    host_text = authority.substr(0, port_colon);
    const std::string_view port = authority.substr(port_colon + 1);
    if (!std::all_of(port.begin(), port.end(), is_digit)) return Unexpected(std::string("invalid port number"));
    if (!port.empty()) {
      std::uint64_t value = 0;
      for (char c : port) {
        value = value * 10 + (c - '0');
        // Checking after each digit keeps a long run of digits from overflowing the value.
        if (value > 65535) return Unexpected(std::string("invalid port number"));
      }
      const std::uint64_t default_port = url.scheme == "https" ? 443 : 80;
      if (value != default_port) url.port = static_cast<std::uint32_t>(value);
    }
  }
  auto host = parse_host(host_text);
  if (!host) return Unexpected(host.error());
  url.host = host->first;
  url.host_is_loopback = host->second;

  const std::size_t path_end = after.find_first_of("?#");
  url.path = parse_path(after.substr(0, path_end));
  // The fragment is cut off and never reaches a request. A lone "?" is kept as the query "?".
  if (path_end != std::string_view::npos && after[path_end] == '?') {
    std::string_view query = after.substr(path_end + 1);
    query = query.substr(0, query.find('#'));
    url.query = "?" + parse_query(query);
  }
  return url;
}

}  // namespace

Result<SyncUrlParts> parse_sync_url(std::string_view text) {
  auto url = parse_url(text);
  if (!url) {
    // An empty text marks a scheme that was refused, which is not logged. For the others only the
    // failure's name goes to the log, without the URL itself.
    if (url.error().empty()) return AppError(AppErrorKind::SyncConfigInvalidUrlError);
    log::write(log::Level::Error, TARGET, "parse sync data url error " + url.error());
    return AppError(AppErrorKind::SyncConfigInvalidUrlError);
  }
  if (!url->port) return AppError(AppErrorKind::SyncConfigInvalidUrlError);
  // Plain http would carry the rows and the signature in clear: only to this machine.
  if (url->scheme == "http" && !url->host_is_loopback) return AppError(AppErrorKind::SyncConfigInvalidUrlError);
  return SyncUrlParts{url->scheme, url->host + ":" + std::to_string(*url->port), url->path, url->query,
                      url->has_user_info};
}

// Calls the loader on each use and keeps nothing, so a changed configuration takes effect with the
// next call that loads it.
Result<SyncUrlParts> get_sync_service_url(const SyncConfigLoader& load_config) {
  auto config = load_config();
  if (!config) return config.error();
  if (!config->url) return AppError(AppErrorKind::SyncConfigInvalidUrlError);
  return parse_sync_url(*config->url);
}

}  // namespace orvel_depot_lib::sync
