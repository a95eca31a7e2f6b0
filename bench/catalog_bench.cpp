// The catalog at size: 100,000 file rows in ten folders of 10,000, names sealed by the column cipher.
// Per call: select_by_id (one row, opened and decoded) and one page of a folder listing (count form
// plus row form, rows opened and decoded). Items per second = calls per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>

#include "app/catalog/context_init.h"
#include "app/catalog/key_custody.h"
#include "app/serial/rows.h"
#include "platform/db/query.h"

namespace {

using namespace orvel_depot_lib;
namespace fs = std::filesystem;

constexpr int FOLDERS = 10;
constexpr int PER_FOLDER = 10'000;
constexpr int INSERT_BATCH = 100;

// Adding 1,000,000 keeps the number at seven digits for the whole range, 01HBENCH1000000 to
// 01HBENCH1099999, so ids have equal length and sort in the order of n. fill() and the lookups
// both build ids here and so agree.
std::string file_id(int n) { return "01HBENCH" + std::to_string(1'000'000 + n); }

class Catalog {
 public:
  Catalog() {
    std::string pattern = (fs::temp_directory_path() / "orvel-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    if (auto r = init_context(ctx_, root_, root_, root_, root_, root_, root_); !r) throw std::runtime_error(r.error());
    const std::string nonce = "AAECAwQFBgcICQoLDA0ODw";
    // The key and the column nonce are set before fill(), whose rows carry names that need
    // sealing.
    if (!set_main_secret_key(ctx_, "bench password", nonce)) throw std::runtime_error("unlock failed");
    ctx_.column_nonce.set(nonce);
    fill();
  }
  ~Catalog() {
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  db::Database& db() { return ctx_.db; }

 private:
  void fill() {
    for (int folder = 0; folder < FOLDERS; ++folder) {
      // One transaction covers a whole folder, so the 100,000 rows take ten commits.
      auto tx = ctx_.db.begin();
      if (!tx) throw std::runtime_error(tx.error().message);
      std::vector<db::DbMap> rows;
      for (int i = 0; i < PER_FOLDER; ++i) {
        const int n = folder * PER_FOLDER + i;
        serial::FileInfo row;
        row.id = file_id(n);
        row.pid = "F" + std::to_string(folder);
        row.file_type = 106;
        row.status = 1;
        // Each row gets its own millisecond, which leaves no ties under "order by mtime desc": in
        // F3, n runs from 30,000 to 39,999 and the listing starts at 39,999.
        row.mtime = row.ctime = row.atime = 1'700'000'000'000ULL + n;
        row.size = 1 << 20;
        row.store_id = "01HSTORE";
        const std::string name = "IMG_" + std::to_string(n) + ".jpg";
        row.name = Bytes(name.begin(), name.end());
        row.media_type = "jpg";
        row.object_key = *row.id;
        row.src = "";
        rows.push_back(*serial::serialize_row_value(row).get_if<db::DbMap>());
        // Rows are written only when a batch is full, so PER_FOLDER must stay a multiple of
        // INSERT_BATCH (10,000 / 100 = 100 batches); a remainder would be dropped.
        if (rows.size() == INSERT_BATCH) {
          if (auto r = db::insert_batch(*tx, "file_info", rows, INSERT_BATCH); !r) throw std::runtime_error(r.error().message);
          rows.clear();
        }
      }
      if (auto r = tx->commit(); !r) throw std::runtime_error(r.error().message);
    }
  }

  std::string root_;
  AppContext ctx_;
};

// Built on the first call and then shared, so the fill runs once, and outside the timed loops
// because both benchmarks call this before theirs.
Catalog& catalog() {
  static Catalog instance;
  return instance;
}

void BM_SelectById(benchmark::State& state) {
  auto& db = catalog().db();
  // The fixed seed repeats the same sequence of ids in each run, which keeps runs comparable.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pick(0, FOLDERS * PER_FOLDER - 1);
  for (auto _ : state) {
    auto row = db::fetch_optional(db, "select * from file_info where id = ? limit 1", {file_id(pick(rng))});
    // A query error and a missing row both end the run, since every id drawn was inserted.
    if (!row || !row->has_value()) {
      state.SkipWithError("lookup failed");
      break;
    }
    auto file = serial::deserialize_row_value<serial::FileInfo>(db::DbValue(std::move(**row)));
    benchmark::DoNotOptimize(file);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SelectById);

void BM_SelectPageByPid(benchmark::State& state) {
  auto& db = catalog().db();
  const std::int64_t page_size = state.range(0);
  std::mt19937 rng(7);
  // Both bounds are inclusive: 1 to 500 for pages of 20, 1 to 100 for pages of 100, so each page
  // drawn is a full one.
  std::uniform_int_distribution<std::int64_t> page_no(1, PER_FOLDER / page_size);
  for (auto _ : state) {
    db::PageRequest request{page_no(rng), page_size, true};
    const std::string limit_sql = " order by mtime desc limit " + std::to_string(request.limit()) + " offset " +
                                  std::to_string(request.offset());
    auto page = db::fetch_page(db, request, {"select count(1) as count from file_info where pid = ? and status=1 ", {"F3"}},
                               {"select * from file_info where pid = ? and status=1 " + limit_sql, {"F3"}});
    // The total comes from the count query and must equal the rows fill() put in F3.
    if (!page || page->total != PER_FOLDER) {
      state.SkipWithError("page failed");
      break;
    }
    // The decoder takes one value, so the records are moved into a single array first; this is
    // part of the timed work.
    db::DbArray rows;
    for (auto& r : page->records) rows.emplace_back(std::move(r));
    auto files = serial::decode_row_vec<serial::FileInfo>(db::DbValue(std::move(rows)));
    benchmark::DoNotOptimize(files);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SelectPageByPid)->Arg(20)->Arg(100);

}  // namespace
