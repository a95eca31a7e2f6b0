/*
 * Checks how a sync address is split into scheme, host with port, and path, and which addresses
 * are refused. Two tables of cases drive parse_sync_url, one for accepted and one for refused
 * texts; the refused ones also look at the log, because the error key is the same for unparsable
 * and for disallowed addresses. The last test goes through get_sync_service_url, which is handed a
 * function that supplies the configuration.
 */
#include "app/sync/sync_url.h"

#include <gtest/gtest.h>

#include "tests/store/store_fixture.h"

namespace orvel_depot_lib::sync {
namespace {

// The expected pieces are the normalized form: query, fragment and credentials are gone, the host
// is in lower case and an empty path becomes a slash. The port stays part of the host.
TEST(SyncUrl, PiecesFollowTheUrlStandard) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    const char* path;
  };
  // Just the first entry names Case, which is enough for the loop to deduce the element type. In
  // the dot-segment case b and c are each removed by the double dot after them, the second one
  // percent-encoded, leaving /a/d. The address 2001:db8:0:0:1:0:0:1 has two zero runs of equal
  // length, and the first is the one shortened. The literal with the umlaut is split because the c
  // after it would otherwise be read as part of the hex escape.
  for (const auto& c : {
           Case{"https://h:8443/api/sync", "https", "h:8443", "/api/sync"},
           {"https://h:8443/api/sync?x=1#frag", "https", "h:8443", "/api/sync"},
           {"https://user:pw@h:8443/api/sync", "https", "h:8443", "/api/sync"},
           {"https://h:8443", "https", "h:8443", "/"},
           {"HTTPS://Sync.EXAMPLE.com:8443/A/b", "https", "sync.example.com:8443", "/A/b"},
           {"  https://h:08443/x \n", "https", "h:8443", "/x"},
           {"https:h:8443/x", "https", "h:8443", "/x"},
           {"https://h:8443\\a\\b", "https", "h:8443", "/a/b"},
           {"https://h:8443/a/./b/../c/%2e%2E/d", "https", "h:8443", "/a/d"},
           {"https://h:8443/a/..", "https", "h:8443", "/"},
           {"https://h:8443/a b/\xC3\xA9\"<>", "https", "h:8443", "/a%20b/%C3%A9%22%3C%3E"},
           {"https://[2001:DB8:0:0:1::1]:8443/x", "https", "[2001:db8::1:0:0:1]:8443", "/x"},
           {"https://[0:0:0:0:0:0:0:1]:8443", "https", "[::1]:8443", "/"},
           {"https://[::ffff:192.168.0.1]:8443/", "https", "[::ffff:c0a8:1]:8443", "/"},
           {"https://0x7f.1:8443/", "https", "127.0.0.1:8443", "/"},
           {"https://b\xC3\xBC" "cher.example:8443/", "https", "xn--bcher-kva.example:8443", "/"},
           {"https://h%41:8443/", "https", "ha:8443", "/"},
           {"http://127.0.0.1:8080/s", "http", "127.0.0.1:8080", "/s"},
           {"http://localhost:8080/s", "http", "localhost:8080", "/s"},
           {"http://[::1]:8080/s", "http", "[::1]:8080", "/s"},
       }) {
    // Names the address in a failure message, as the checks below are shared by all cases.
    SCOPED_TRACE(c.text);
    auto parts = parse_sync_url(c.text);
    // Fatal, since the pieces below cannot be read without a value; the remaining cases are then
    // not run.
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->scheme, c.scheme);
    EXPECT_EQ(parts->host, c.host);
    EXPECT_EQ(parts->path, c.path);
  }
}

TEST(SyncUrl, UnusableAddressesAreRefused) {
  struct Case {
    const char* text;
    const char* logged;  // the parse failure written to the log, or "" when none is
  };
  // The entries with a log text do not parse as URLs. Those with an empty one are well-formed but
  // break a rule on port, scheme or host.
  for (const auto& c : {
           Case{"example.com/api/sync", "parse sync data url error relative URL without a base"},
           {"/api/sync", "parse sync data url error relative URL without a base"},
           {"https://:8443/x", "parse sync data url error empty host"},
           {"https://h:99999/x", "parse sync data url error invalid port number"},
           {"https://h:84a3/x", "parse sync data url error invalid port number"},
           {"https://[1::2::3]:8443/", "parse sync data url error invalid IPv6 address"},
           {"https://256.1.1.1:8443/", "parse sync data url error invalid IPv4 address"},
           {"https://h<x:8443/", "parse sync data url error invalid domain character"},
           {"https://h/x", ""},             // no explicit port
           {"https://h:443/x", ""},         // the default port counts as none
           {"http://127.0.0.1/x", ""},      // likewise
           {"ftp://h:2121/x", ""},          // only http and https
           {"http://example.com:8080/x", ""},  // plain http only to this machine
           {"http://10.0.0.1:8080/x", ""},
       }) {
    SCOPED_TRACE(c.text);
    // Created anew for each case, so that a message logged for an earlier address cannot satisfy
    // this one.
    test::LogCapture logs;
    auto parts = parse_sync_url(c.text);
    ASSERT_FALSE(parts);
    EXPECT_EQ(parts.error().key(), "error.sync.config.invalid.url");
    // Tests whether the expected text is non-empty by looking at its first character.
    if (*c.logged) {
      EXPECT_NE(logs.text().find(c.logged), std::string::npos) << logs.text();
    } else {
      EXPECT_EQ(logs.text().find("parse sync data url error"), std::string::npos);
    }
  }
}

TEST(SyncUrl, ServiceUrlComesFromTheConfiguration) {
  test::LogCapture logs;
  // The supplier's own error comes back unchanged instead of turning into the invalid address
  // error, and nothing is logged as a parse failure.
  auto none = get_sync_service_url(
      [] { return Result<serial::SyncConfig>(AppError(AppErrorKind::SyncConfigNotExistsError)); });
  EXPECT_EQ(none.error().key(), "error.sync.config.not.exists");
  EXPECT_EQ(logs.text().find("parse sync data url error"), std::string::npos);
  // A configuration that exists but has no url set counts as an invalid address, not as a missing
  // configuration.
  auto no_url = get_sync_service_url([] { return Result<serial::SyncConfig>(serial::SyncConfig{}); });
  EXPECT_EQ(no_url.error().key(), "error.sync.config.invalid.url");
  auto good = get_sync_service_url(
      [] { return Result<serial::SyncConfig>(serial::SyncConfig{.url = "https://s:9443/p?q"}); });
  ASSERT_TRUE(good);
  EXPECT_EQ(good->host, "s:9443");
}

}  // namespace
}  // namespace orvel_depot_lib::sync
