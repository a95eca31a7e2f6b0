// BenchCatalog: an unlocked catalog in a temporary folder for benchmarks, removed with its folder when
// the object ends. Fill it with the table code; the column cipher is in place as in the program.
// fill_folder puts a large folder of finished pictures into any unlocked catalog the same way.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "app/catalog/context.h"
#include "app/catalog/context_init.h"
#include "app/catalog/key_custody.h"
#include "app/gfile/tables/file_info_table.h"

namespace orvel_depot_lib::bench {

// Puts `count` finished pictures (status 1, type 106) with camera-like names in random order into
// folder `pid`, through the table code in one transaction; their ids in insertion order.
inline std::vector<std::string> fill_folder(AppContext& ctx, const std::string& pid, int count,
                                            const std::string& store_id = "S") {
  std::mt19937 rng(42);
  std::vector<gfile::FileInfo> rows;
  std::vector<std::string> ids;
  rows.reserve(count);
  ids.reserve(count);
  for (int i = 0; i < count; ++i) {
    const std::string name = "photo_" + std::to_string(rng() % 1'000'000) + "_" + std::to_string(i) + ".jpg";
    auto row = gfile::new_file_info(pid, 106, true, 0, 0, 0, 1000, store_id, Bytes(name.begin(), name.end()), "jpg");
    if (!row) throw std::runtime_error("row");
    row->status = 1;
    ids.push_back(*row->id);
    rows.push_back(std::move(*row));
  }
  auto tx = ctx.db.begin();
  if (!tx || !gfile::FileInfoTable::insert_list(*tx, rows, 500) || !tx->commit()) throw std::runtime_error("fill");
  return ids;
}

class BenchCatalog {
 public:
  static constexpr std::string_view COLUMN_NONCE = "AAECAwQFBgcICQoLDA0ODw";

  BenchCatalog() {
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
  }
  ~BenchCatalog() {
    ctx_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  AppContext& ctx() { return *ctx_; }

 private:
  std::filesystem::path root_;
  std::unique_ptr<AppContext> ctx_;
};

}  // namespace orvel_depot_lib::bench
