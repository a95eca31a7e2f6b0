// BenchCatalog: an unlocked catalog in a temporary folder for benchmarks, removed with its folder when
// the object ends. Fill it with the table code; the column cipher is in place as in the program.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include "app/catalog/context.h"
#include "app/catalog/context_init.h"
#include "app/catalog/key_custody.h"

namespace orvel_depot_lib::bench {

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
