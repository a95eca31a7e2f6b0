#include "app/gfile/object_storage/sigv4.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>

#include "app/gfile/object_storage/store_address.h"
#include "app/gfile/object_storage/store_client.h"
#include "tests/store/store_fixture.h"

namespace orvel_depot_lib::gfile {
namespace {

std::chrono::system_clock::time_point at(const std::string& stamp) {
  std::tm tm{};
  strptime(stamp.c_str(), "%Y%m%dT%H%M%SZ", &tm);
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  return out;
}

TEST(SigV4, PublishedPresignedGetExample) {
  auto client = get_client({"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "us-east-1",
                            "examplebucket", "s3.amazonaws.com"});
  ASSERT_TRUE(client);
  auto url = client->presign("GET", "examplebucket", "test.txt", std::chrono::seconds(86400), at("20130524T000000Z"));
  ASSERT_TRUE(url);
  EXPECT_EQ(*url,
            "https://examplebucket.s3.amazonaws.com/test.txt?X-Amz-Algorithm=AWS4-HMAC-SHA256"
            "&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2Faws4_request"
            "&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400&X-Amz-SignedHeaders=host"
            "&X-Amz-Signature=aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404");
}

TEST(SigV4, UriEncodingKeepsOnlyUnreservedBytes) {
  EXPECT_EQ(uri_encode("a b/é~+x=&*", true), "a%20b/%C3%A9~%2Bx%3D%26%2A");
  EXPECT_EQ(uri_encode("a/b", false), "a%2Fb");
}

// Our presigned addresses and signed headers must equal botocore's for the same frozen time, byte for byte;
// the expected addressing style is our rule (virtual host where S3 allows it, path style otherwise).
TEST(SigV4, MatchesBotocoreByteForByte) {
  struct Case {
    const char* method;
    const char* endpoint;  // as the user types it
    const char* style;
    const char* region;
    const char* bucket;
    const char* key;
    const char* time;
    int expires;  // 0: signed in the headers
  };
  const Case cases[] = {
      {"GET", "s3.amazonaws.com", "virtual", "us-east-1", "examplebucket", "test.txt", "20130524T000000Z", 86400},
      {"PUT", "s3.localhost:4443", "virtual", "eu-central-1", "orvel-test", "u1/a b/é ü.txt", "20240229T235959Z", 120},
      {"PUT", "https://s3.localhost:4443", "virtual", "us-west-2", "orvel-test", "u1/01HX/0", "20231231T120000Z", 120},
      {"GET", "127.0.0.1:9000", "path", "us-west-2", "orvel-test", "u1/x+y=z&q~", "20230101T000000Z", 120},
      {"GET", "HTTPS://objects.example.com/base", "virtual", "cn-north-1", "bk1", "k/日本語", "20220615T101010Z", 120},
      {"PUT", "objects.example.com", "path", "ap-southeast-1", "my.bucket", "u1/f/3", "20220615T101010Z", 120},
      {"GET", "objects.example.com:8443", "path", "us-east-1", "UpperBucket", "u1/f/3", "20220615T101010Z", 120},
      {"DELETE", "s3.localhost:4443", "virtual", "eu-west-1", "orvel-test", "u1/a b/é", "20240229T235959Z", 0},
      {"DELETE", "127.0.0.1:4443", "path", "eu-west-1", "orvel-test", "u1/01HX_tmp", "20240229T235959Z", 0},
      {"DELETE", "[::1]:4443", "path", "us-east-1", "orvel-test", "u1/k", "20240229T235959Z", 0},
  };
  nlohmann::json oracle_cases = nlohmann::json::array();
  for (const auto& c : cases) {
    nlohmann::json j = {{"method", c.method}, {"endpoint", *endpoint_address(c.endpoint)}, {"style", c.style},
                        {"region", c.region}, {"bucket", c.bucket}, {"key", c.key}, {"time", c.time},
                        {"access_key", "AKIDEXAMPLE"}, {"secret_key", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"}};
    if (c.expires > 0) j["expires"] = c.expires; else j["signed_headers"] = true;
    oracle_cases.push_back(j);
  }
  test::TempDir dir;
  const auto input = dir.path() / "cases.json";
  std::ofstream(input) << oracle_cases.dump();
  const std::string output =
      run("/usr/bin/python3 " ORVEL_SOURCE_DIR "/tests/store/sigv4_oracle.py " + input.string());
  const auto expected = nlohmann::json::parse(output, nullptr, false);
  ASSERT_TRUE(expected.is_array()) << output;
  ASSERT_EQ(expected.size(), std::size(cases));

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.method) + " " + c.endpoint + " " + c.key);
    auto endpoint = parse_endpoint(*endpoint_address(c.endpoint));
    ASSERT_TRUE(endpoint);
    auto address = object_address(*endpoint, c.bucket, c.key);
    ASSERT_TRUE(address);
    EXPECT_EQ(address->virtual_host, std::string_view(c.style) == "virtual");

    auto client = get_client({"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", c.region, c.bucket, c.endpoint});
    ASSERT_TRUE(client);
    if (c.expires > 0) {
      auto url = client->presign(c.method, c.bucket, c.key, std::chrono::seconds(c.expires), at(c.time));
      ASSERT_TRUE(url);
      EXPECT_EQ(*url, expected[i]["url"].get<std::string>());
    } else {
      auto signed_request = client->sign_request(c.method, c.bucket, c.key, at(c.time));
      ASSERT_TRUE(signed_request);
      EXPECT_EQ(signed_request->first, expected[i]["url"].get<std::string>());
      const auto& headers = expected[i]["headers"];
      ASSERT_EQ(signed_request->second.size(), 3u);
      for (const auto& [name, value] : signed_request->second) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        EXPECT_EQ(value, headers[lower].get<std::string>()) << name;
      }
    }
  }
}

}  // namespace
}  // namespace orvel_depot_lib::gfile
