// Deleting the 257 objects of a 1 GiB file (256 chunks of 4 MiB and the bare key) from s3rver over TLS,
// one request at a time against DELETE_IN_FLIGHT at once. The objects are written afresh (a few bytes
// each; DeleteObject costs the same whatever the size) before every iteration, outside the timing.
//
// Needs the test services: `scripts/test-services start DIR`, then ORVEL_TEST_SERVICES=DIR.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/gfile/object_storage/object_operations.h"

namespace orvel_depot_lib::gfile {
namespace {

constexpr int CHUNKS = 256;

struct Services {
  StoreAccess store;
  bool ready = false;
};

Services services() {
  Services out;
  const char* dir = std::getenv("ORVEL_TEST_SERVICES");
  if (dir == nullptr) return out;
  std::ifstream in(std::string(dir) + "/services.json");
  auto s = nlohmann::json::parse(in, nullptr, false);
  if (!s.is_object() || !s.contains("s3_port") || !s.contains("ca_file")) return out;
  setenv("ORVEL_DEPOT_CA_FILE", s["ca_file"].get<std::string>().c_str(), 1);
  out.store = StoreAccess{.access_key = "S3RVER",
                          .secret_key = "bench-secret-key",
                          .region = "us-east-1",
                          .bucket_name = "orvel-test",
                          .endpoint = "127.0.0.1:" + std::to_string(s["s3_port"].get<int>())};
  out.ready = true;
  return out;
}

void BM_DeleteOneGibFileObjects(benchmark::State& state) {
  const Services s = services();
  if (!s.ready) {
    state.SkipWithError("ORVEL_TEST_SERVICES names no running test services");
    return;
  }
  const ObjectKeys keys([] { return Result<std::optional<std::string>>(std::optional<std::string>("bench-delete")); });
  std::vector<std::string> names;
  for (int i = 0; i < CHUNKS; ++i) names.push_back("big/" + std::to_string(i));
  names.push_back("big");
  const Bytes body{'c', 'h', 'u', 'n', 'k'};
  for (auto _ : state) {
    state.PauseTiming();
    for (const auto& name : names) {
      if (!put_object_bytes(s.store, keys, name, body, "", nullptr)) state.SkipWithError("put failed");
    }
    state.ResumeTiming();
    if (!delete_objects(s.store, keys, names, static_cast<std::size_t>(state.range(0)))) {
      state.SkipWithError("delete failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(names.size()));
}
BENCHMARK(BM_DeleteOneGibFileObjects)
    ->ArgName("in_flight")
    ->Arg(1)
    ->Arg(DELETE_IN_FLIGHT)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

}  // namespace
}  // namespace orvel_depot_lib::gfile
