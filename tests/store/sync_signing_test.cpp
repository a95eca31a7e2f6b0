/*
 * Checks sign_sync_request against a second implementation run in a Python child process, then
 * against itself with one input changed at a time. Each reference case reaches Python as a JSON
 * file and comes back as a JSON array of body hash and authorization text. The last test changes
 * the process environment, which the key prefix is read from.
 */
#include "app/sync/sync_signing.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <nlohmann/json.hpp>

#include "tests/store/store_fixture.h"

namespace orvel_depot_lib::sync {
namespace {

// The test sync server's own signature check, written independently in Python, is the reference.
std::string reference_authorization(const nlohmann::json& c) {
  test::TempDir dir;
  const auto input = dir.path() / "case.json";
  // The temporary stream closes at the end of this statement, so the JSON is complete on disk
  // before Python opens it. Passing the values in a file spares them shell quoting.
  std::ofstream(input) << c.dump();
  const std::string command = "/usr/bin/python3 -c 'import json,sys; sys.path.insert(0, sys.argv[1]); "
                              "import sync_server as s; c = json.load(open(sys.argv[2])); "
                              "print(json.dumps(s.expected_authorization(c[\"ak\"], c[\"sk\"], c[\"prefix\"], "
                              "c[\"host\"], c[\"path\"], c[\"body\"].encode(), c[\"date\"])))' " ORVEL_SOURCE_DIR
                              "/tests/services " + input.string();
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  char buffer[1024];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  return out;
}

TEST(SyncSigning, MatchesTheSyncServersCheck) {
  struct Case {
    std::string ak, sk, prefix, host, path, body, date;
  };
  const std::string long_secret(80, 'k');  // prefix + secret above 64 bytes: HMAC hashes the key first
  for (const auto& c : {
           Case{"ak1", "sk1", "ovl", "sync.example.com:8443", "/api/sync", R"({"version":1.0})", "2024-02-29"},
           Case{"", "", "ovl", "h:1", "", "", "1970-01-01"},
           Case{"ak", long_secret, "xyz", "[::1]:9000", "/a%20b/%C3%A9", "{\"n\":\"\xC3\xA9\"}", "2026-12-31"},
       }) {
    SCOPED_TRACE(c.host + c.path);
    const SyncSignature s = sign_sync_request(c.ak, c.sk, c.host, c.path, as_bytes(c.body), c.date, c.prefix);
    const auto reference = nlohmann::json::parse(
        reference_authorization({{"ak", c.ak}, {"sk", c.sk}, {"prefix", c.prefix}, {"host", c.host},
                                 {"path", c.path}, {"body", c.body}, {"date", c.date}}),
        nullptr, false);
    // With exceptions off, output that is not JSON parses to a discarded value; stopping here
    // keeps the indexing below off a non-array.
    ASSERT_TRUE(reference.is_array());
    EXPECT_EQ(s.content_sha256, reference[0].get<std::string>());
    EXPECT_EQ(s.authorization, reference[1].get<std::string>());
    EXPECT_EQ(s.date, c.date);
    // The scope reads ovl_request even in the case whose prefix is xyz: the prefix changes the
    // key, not this text.
    EXPECT_TRUE(s.authorization.starts_with("HMAC-SHA256 Credential=" + c.ak + "/" + c.date + "/ovl_request,"));
    // Searching for an empty secret finds it at position 0, not npos, so the second case would
    // fail.
    if (!c.sk.empty()) {
      EXPECT_EQ(s.authorization.find(c.sk), std::string::npos);
    }
  }
}

TEST(SyncSigning, DependsOnTheDayTheKeysAndThePrefix) {
  const auto sign = [](std::string_view sk, std::string_view date, std::string_view prefix) {
    return sign_sync_request("ak", sk, "h:1", "/p", as_bytes("{}"), date, prefix).authorization;
  };
  EXPECT_EQ(sign("sk", "2024-01-01", "ovl"), sign("sk", "2024-01-01", "ovl"));
  EXPECT_NE(sign("sk", "2024-01-01", "ovl"), sign("sk", "2024-01-02", "ovl"));
  EXPECT_NE(sign("sk", "2024-01-01", "ovl"), sign("sk2", "2024-01-01", "ovl"));
  EXPECT_NE(sign("sk", "2024-01-01", "ovl"), sign("sk", "2024-01-01", "abc"));
  EXPECT_EQ(sign_sync_request("a", "b", "h:1", "/", {}, "2024-01-01", "ovl").content_sha256,
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(SyncSigning, KeyPrefixIsASetting) {
  // Clears an inherited value so that the default shows.
  unsetenv(SYNC_KEY_PREFIX_SETTING);
  EXPECT_EQ(sync_key_prefix(), "ovl");
  // The next call must return the new value, so the first result cannot be cached.
  setenv(SYNC_KEY_PREFIX_SETTING, "abc", 1);
  EXPECT_EQ(sync_key_prefix(), "abc");
  unsetenv(SYNC_KEY_PREFIX_SETTING);
}

}  // namespace
}  // namespace orvel_depot_lib::sync
