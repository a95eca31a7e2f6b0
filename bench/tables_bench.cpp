// Catalog reads over a folder of 100,000 pictures with sealed names, at table level: a page of the
// name-ordered listing, a page of the name search and previous/next in name order, all three opening
// every name of the folder inside SQL (opened_name), and one row read by id. One real catalog file,
// unlocked, with the column cipher in place.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "app/gfile/service/prev_next.h"
#include "app/gfile/tables/file_info_table.h"
#include "app/gfile/tables/sql_tail.h"
#include "bench/bench_catalog.h"

namespace orvel_depot_lib::gfile {
namespace {

constexpr int ENTRIES = 100'000;
const std::string FOLDER = "F";

// One catalog for every benchmark of the run, filled once, removed with its folder at exit.
struct Catalog {
  bench::BenchCatalog catalog;
  std::vector<std::string> ids = bench::fill_folder(catalog.ctx(), FOLDER, ENTRIES);
};

Catalog& catalog() {
  static Catalog c;
  return c;
}

void BM_NameOrderedListing(benchmark::State& state) {
  AppContext& ctx = catalog().catalog.ctx();
  const db::PageRequest page{2, 50};
  for (auto _ : state) {
    auto records = FileInfoTable::select_page_by_pid(ctx.db, page, FOLDER, SqlTail::name_page(false, page));
    if (!records || records->records.size() != 50) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(records);
  }
}
BENCHMARK(BM_NameOrderedListing)->Unit(benchmark::kMillisecond);

void BM_SearchOverNames(benchmark::State& state) {
  AppContext& ctx = catalog().catalog.ctx();
  for (auto _ : state) {
    auto page = FileInfoTable::select_page_by_name(ctx.db, {1, 50}, "_77");
    if (!page || page->records.empty()) state.SkipWithError("search failed");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_SearchOverNames)->Unit(benchmark::kMillisecond);

void BM_PrevNextByName(benchmark::State& state) {
  Catalog& c = catalog();
  const std::string& middle = c.ids[ENTRIES / 2];
  for (auto _ : state) {
    auto around = get_prev_next_file(c.catalog.ctx(), middle, FOLDER, 0);
    if (!around || around->prev_next_ids.size() != 3) state.SkipWithError("prev/next failed");
    benchmark::DoNotOptimize(around);
  }
}
BENCHMARK(BM_PrevNextByName)->Unit(benchmark::kMillisecond);

void BM_SelectById(benchmark::State& state) {
  Catalog& c = catalog();
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> pick(0, c.ids.size() - 1);
  for (auto _ : state) {
    auto row = FileInfoTable::select_by_id(c.catalog.ctx().db, c.ids[pick(rng)]);
    if (!row || !*row) state.SkipWithError("lookup failed");
    benchmark::DoNotOptimize(row);
  }
}
BENCHMARK(BM_SelectById)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvel_depot_lib::gfile
