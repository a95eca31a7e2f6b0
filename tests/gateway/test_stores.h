// The two test stores the tests of this folder run against: s3rver, which checks no signature, and the
// Ceph S3 gateway, which checks every one; each addressed in path style (an IP-address endpoint) and in
// virtual-host style (a host name that the bucket goes in front of). Also what is in a bucket, as
// botocore lists it. Functions of services.json; safe from any thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ostream>
#include <string>
#include <vector>

#include "tests/store/store_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/eventually.h"

namespace orvel_depot_lib::test {

struct TestStore {
  std::string name;  // "s3rver" or "gateway"
  std::string access_key;
  std::string secret_key;
  int port = 0;
  bool checks_signatures = false;
  // The host of a virtual-host endpoint: the bucket goes in front of it ("<bucket>.localhost").
  std::string virtual_host;
};

enum class Addressing { Path, VirtualHost };

// One store in one addressing style: the parameter of the tests here.
struct StoreCase {
  std::string store;
  Addressing addressing;
};

inline const std::vector<StoreCase> STORE_CASES = {{"s3rver", Addressing::Path},
                                                   {"s3rver", Addressing::VirtualHost},
                                                   {"gateway", Addressing::Path},
                                                   {"gateway", Addressing::VirtualHost}};

// "gateway_path", "s3rver_virtual_host", …: names for the parametrised tests and their parameters.
inline std::string store_case_text(const StoreCase& c) {
  return c.store + (c.addressing == Addressing::Path ? "_path" : "_virtual_host");
}
inline std::string store_case_name(const ::testing::TestParamInfo<StoreCase>& info) {
  return store_case_text(info.param);
}
inline void PrintTo(const StoreCase& c, std::ostream* out) { *out << store_case_text(c); }

// The store named `name` as services.json describes it; a failure when the harness did not start it.
inline TestStore test_store(const std::string& name) {
  const auto& s = services();
  if (name == "s3rver") return {"s3rver", "S3RVER", "S3RVER", service_port("s3_port"), false, "s3.localhost"};
  if (!s.contains("gateway")) {
    ADD_FAILURE() << "the gateway is not running (its area starts it with test-services start <dir> gateway)";
    return {};
  }
  const auto& g = s["gateway"];
  return {"gateway", g["access_key"], g["secret_key"], g["port"], true, "localhost"};
}

// The endpoint of `store` as a user types it, in the case's addressing style.
inline std::string endpoint_of(const TestStore& store, Addressing addressing) {
  return (addressing == Addressing::Path ? std::string("127.0.0.1") : store.virtual_host) + ":" +
         std::to_string(store.port);
}

// The keys of the objects in `bucket` of `store` that start with `prefix`, listed by botocore; a test
// failure when the listing fails.
inline std::vector<std::string> list_objects(const TestStore& store, const std::string& prefix,
                                             const std::string& bucket = "orvel-test") {
  orvel_depot_lib::testing::ChildProcess lister(
      {"/usr/bin/python3", std::string(ORVEL_SOURCE_DIR) + "/tests/services/s3_tool.py",
       "https://127.0.0.1:" + std::to_string(store.port), store.access_key, store.secret_key,
       service_text("ca_file"), "list", bucket, prefix},
      {});
  std::vector<std::string> keys;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    auto line = lister.read_line(std::chrono::seconds(60));
    if (!line) break;
    keys.push_back(*line);
  }
  orvel_depot_lib::testing::eventually(
      [&] { return !lister.running(); },
      std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
  EXPECT_EQ(lister.stop(SIGKILL), std::optional<int>(0)) << "listing " << bucket << " on " << store.name;
  return keys;
}

}  // namespace orvel_depot_lib::test
