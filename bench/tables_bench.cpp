// Catalog reads over a folder of 100,000 entries with sealed names: a page of the name-ordered listing
// and a page of the name search, both opening every name inside SQL (opened_name). One real catalog
// file, unlocked, with the column cipher in place.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <system_error>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/catalog/context.h"
#include "app/catalog/context_init.h"
#include "app/gfile/tables/file_info_table.h"
#include "app/gfile/tables/sql_tail.h"
#include "app/catalog/key_custody.h"

namespace orvel_depot_lib::gfile {
namespace {

constexpr int ENTRIES = 100'000;
constexpr std::string_view FOLDER = "F";
constexpr std::string_view COLUMN_NONCE = "AAECAwQFBgcICQoLDA0ODw";

// One catalog for every benchmark of the run, filled once, removed with its folder at exit.
class Catalog {
 public:
  Catalog() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvel-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    ctx_ = std::make_unique<AppContext>();
    if (!init_context(*ctx_, root_ / "data", root_ / "local", root_ / "download", root_ / "data", root_ / "local",
                      root_ / "logs")) {
      throw std::runtime_error("init_context failed");
    }
    if (!set_main_secret_key(*ctx_, "bench password", std::string(COLUMN_NONCE))) {
      throw std::runtime_error("unlock failed");
    }
    ctx_->column_nonce.set(std::string(COLUMN_NONCE));
    fill();
  }
  ~Catalog() {
    ctx_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  AppContext& ctx() { return *ctx_; }

 private:
  void fill() {
    std::mt19937 rng(42);
    std::vector<FileInfo> rows;
    rows.reserve(ENTRIES);
    for (int i = 0; i < ENTRIES; ++i) {
      const std::string name = "photo_" + std::to_string(rng() % 1'000'000) + "_" + std::to_string(i) + ".jpg";
      auto row = new_file_info(std::string(FOLDER), 106, true, 0, 0, 0, 1000, "S", Bytes(name.begin(), name.end()),
                               "jpg");
      if (!row) throw std::runtime_error("row");
      row->status = 1;
      rows.push_back(std::move(*row));
    }
    auto tx = ctx_->db.begin();
    if (!tx || !FileInfoTable::insert_list(*tx, rows, 500) || !tx->commit()) throw std::runtime_error("fill");
  }

  std::filesystem::path root_;
  std::unique_ptr<AppContext> ctx_;
};

AppContext& catalog() {
  static Catalog catalog;
  return catalog.ctx();
}

void BM_NameOrderedListing(benchmark::State& state) {
  AppContext& ctx = catalog();
  const db::PageRequest page{2, 50};
  for (auto _ : state) {
    auto records = FileInfoTable::select_page_by_pid(ctx.db, page, FOLDER, SqlTail::name_page(false, page));
    if (!records) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(records);
  }
}
BENCHMARK(BM_NameOrderedListing)->Unit(benchmark::kMillisecond);

void BM_SearchOverNames(benchmark::State& state) {
  AppContext& ctx = catalog();
  for (auto _ : state) {
    auto page = FileInfoTable::select_page_by_name(ctx.db, {1, 50}, "_77");
    if (!page) state.SkipWithError("search failed");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_SearchOverNames)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvel_depot_lib::gfile
