// Deleting for good a pulled chain of 100,000 nested folders (as a sync pull can leave it) from its top,
// on a real unlocked catalog: the subtree walk, the per-entry local checks and the batched row
// deletions. The chain is written afresh before every iteration, outside the timing.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/gfile/service/permanent_delete.h"
#include "app/gfile/tables/file_info_table.h"
#include "bench/bench_catalog.h"

namespace orvel_depot_lib::gfile {
namespace {

constexpr int LEVELS = 100'000;

// The chain's rows in one transaction, each folder in the one before; the top's id.
std::string fill_chain(AppContext& ctx) {
  std::vector<FileInfo> rows;
  rows.reserve(LEVELS);
  std::string pid = "0";
  for (int i = 0; i < LEVELS; ++i) {
    auto row = new_file_info(pid, 0, true, 0, 0, 0, 0, "S", Bytes{'d'}, "folder");
    if (!row) throw std::runtime_error("row");
    row->status = 1;
    row->object_key.reset();
    row->src = std::string(SYNC_SRC_MARKER);
    pid = *row->id;
    rows.push_back(std::move(*row));
  }
  auto tx = ctx.db.begin();
  if (!tx || !FileInfoTable::insert_list(*tx, rows, 500) || !tx->commit()) throw std::runtime_error("fill");
  return *rows.front().id;
}

void BM_DeleteHundredThousandPulledFolders(benchmark::State& state) {
  bench::BenchCatalog catalog;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string top = fill_chain(catalog.ctx());
    state.ResumeTiming();
    if (!delete_file_complete(catalog.ctx(), top)) state.SkipWithError("delete_file_complete failed");
  }
  state.SetItemsProcessed(state.iterations() * LEVELS);
}
BENCHMARK(BM_DeleteHundredThousandPulledFolders)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace orvel_depot_lib::gfile
