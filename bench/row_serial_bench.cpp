// Speed of the row forms on the hottest row, FileInfo: value map out and back, JSON out and back, and a
// sync reply page of 50 rows.
#include <benchmark/benchmark.h>

#include "app/response.h"
#include "app/serial/rows.h"

namespace {

using namespace orvel_depot_lib;
using namespace orvel_depot_lib::serial;

// Times conversions of one fixed FileInfo between its forms, with sample() giving every benchmark
// the same row so that their figures can be compared. Each benchmark builds its input before the
// loop, so the timing covers the conversion alone, and passes the result to DoNotOptimize so that
// the compiler cannot drop the work. The two that read JSON also report bytes per second, from the
// length of the text they parse.
FileInfo sample() {
  return {.id = "01HZX7Q3J9V5K8M2N4P6R8T0W2", .pid = "01HZX7Q3J9V5K8M2N4P6R8T0W3", .file_type = 201,
          .flags = 16384, .mode = 0, .status = 1, .atime = 1'700'000'000'000, .mtime = 1'700'000'000'001,
          .ctime = 1'700'000'000'002, .size = 123'456'789, .store_id = "01HZX7Q3J9V5K8M2N4P6R8T0W4",
          .name = Bytes(40, 'a'), .media_type = "mp4", .oatime = 1, .omtime = 2, .octime = 3,
          .object_key = "01HZX7Q3J9V5K8M2N4P6R8T0W2", .src = ""};
}

void BM_ValueMapRoundTrip(benchmark::State& state) {
  const FileInfo row = sample();
  for (auto _ : state) {
    auto back = deserialize_row_value<FileInfo>(serialize_row_value(row));
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(BM_ValueMapRoundTrip);

void BM_JsonWrite(benchmark::State& state) {
  const FileInfo row = sample();
  for (auto _ : state) benchmark::DoNotOptimize(serialize_row_json(row));
}
BENCHMARK(BM_JsonWrite);

void BM_JsonRead(benchmark::State& state) {
  const std::string json = serialize_row_json(sample());
  for (auto _ : state) benchmark::DoNotOptimize(deserialize_row_json<FileInfo>(json));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_JsonRead);

void BM_SyncReplyPage(benchmark::State& state) {
  std::string body = R"({"code":"SUCCESS","msg":null,"data":)";
  // The prefix above leaves the object open at its data member; the 50 equal rows go in as that
  // value, and the body parses only once the closing brace follows.
  append_sync_result_data(body, SyncResultData{std::vector<FileInfo>(50, sample())});
  body += "}";
  for (auto _ : state) benchmark::DoNotOptimize(read_sync_reply(as_bytes(body)));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_SyncReplyPage);

}  // namespace
