// Moving 10,000 files to the trash and restoring them, each as one command call on a real unlocked
// catalog (one transaction per call); the counters give each call's own time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "app/gfile/commands/trash_commands.h"
#include "app/gfile/tables/file_info_table.h"
#include "app/gfile/trash/trash.h"
#include "bench/bench_catalog.h"

namespace orvel_depot_lib::gfile {
namespace {

constexpr int FILES = 10'000;

std::vector<std::string> fill(AppContext& ctx) {
  std::vector<FileInfo> rows;
  std::vector<std::string> ids;
  for (int i = 0; i < FILES; ++i) {
    const std::string name = "file_" + std::to_string(i) + ".txt";
    auto row = new_file_info("0", 400, true, 0, 0, 0, 1000, "S", Bytes(name.begin(), name.end()), "txt");
    if (!row) throw std::runtime_error("row");
    row->status = 1;
    ids.push_back(*row->id);
    rows.push_back(std::move(*row));
  }
  auto tx = ctx.db.begin();
  if (!tx || !FileInfoTable::insert_list(*tx, rows, 500) || !tx->commit()) throw std::runtime_error("fill");
  return ids;
}

// The time of one call, in milliseconds.
template <class Call>
double timed_ms(Call call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_TrashAndRestoreTenThousand(benchmark::State& state) {
  bench::BenchCatalog catalog;
  const auto ids = fill(catalog.ctx());
  double trash_ms = 0, restore_ms = 0;
  for (auto _ : state) {
    trash_ms += timed_ms([&] {
      auto trashed = delete_files(catalog.ctx(), FileIdsArgs{ids});
      if (trashed.code != "SUCCESS") state.SkipWithError("delete_files failed");
    });
    state.PauseTiming();
    auto page = list_trash(catalog.ctx());
    IdsArgs trash_ids;
    for (const auto& r : page->records) trash_ids.ids.push_back(*r.id);
    state.ResumeTiming();
    restore_ms += timed_ms([&] {
      auto restored = restore_delete_files(catalog.ctx(), trash_ids);
      if (restored.code != "SUCCESS") state.SkipWithError("restore failed");
    });
  }
  // Each call on its own, averaged over the iterations.
  state.counters["trash_ms"] = trash_ms / static_cast<double>(state.iterations());
  state.counters["restore_ms"] = restore_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TrashAndRestoreTenThousand)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace orvel_depot_lib::gfile
