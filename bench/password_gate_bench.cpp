// Unlocking with the password: validate_password on a catalog set up with that password (the check
// value's Argon2id verification plus the main key's Argon2id derivation, run side by side), against
// one bare Argon2id run of the same parameters and the two runs one after the other. The first
// iterations of the process pay for fresh memory as a freshly started program does. Time per call.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "app/catalog/context_init.h"
#include "app/catalog/key_custody.h"
#include "app/settings/base_settings.h"
#include "app/settings/password_gate.h"
#include "app/settings/tables/user_settings_table.h"
#include "core/crypt_util.h"
#include "core/encoding.h"

namespace {

using namespace orvel_depot_lib;
namespace fs = std::filesystem;

constexpr const char* PASSWORD = "Bench.pass_42!";
constexpr int ITERATIONS = 10;

// A catalog set up once with PASSWORD, opened again as the next start of the program opens it.
class SetUpCatalog {
 public:
  SetUpCatalog() {
    std::string pattern = (fs::temp_directory_path() / "orvel-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    AppContext first;
    open(first);
    model::SetupPayload payload;
    payload.name = "bench";
    payload.password = PASSWORD;
    payload.lang = "en";
    payload.cache_size = 20;
    if (!settings::create_base_settings(first, payload)) throw std::runtime_error("set-up failed");
    open(ctx_);
    auto users = settings::UserSettingsTable::select_user_settings(ctx_.db);
    if (!users || users->empty() || !users->front().password) throw std::runtime_error("no check value");
    const auto check = *hex_decode(*users->front().password);
    phc_.assign(check.begin(), check.end());
  }
  ~SetUpCatalog() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  AppContext& ctx() { return ctx_; }
  const std::string& phc() const { return phc_; }

 private:
  void open(AppContext& ctx) {
    if (auto r = init_context(ctx, root_, root_, root_, root_, root_, root_); !r) throw std::runtime_error(r.error());
  }

  fs::path root_;
  AppContext ctx_;
  std::string phc_;
};

SetUpCatalog& catalog() {
  static SetUpCatalog c;
  return c;
}

const std::string SALT_TEXT = "AAECAwQFBgcICQoLDA0ODw";

void BM_ValidatePassword(benchmark::State& state) {
  AppContext& ctx = catalog().ctx();
  for (auto _ : state) {
    auto unlocked = settings::validate_password(ctx, PASSWORD);
    if (!unlocked || !*unlocked) state.SkipWithError("unlock failed");
    state.PauseTiming();
    reset_key_cells(ctx);
    state.ResumeTiming();
  }
}

void BM_BareArgon2id(benchmark::State& state) {
  for (auto _ : state) {
    auto key = crypt_util::derive_main_key(PASSWORD, SALT_TEXT);
    if (!key) state.SkipWithError("derivation failed");
    benchmark::DoNotOptimize(key->data());
  }
}

void BM_CheckThenDerive(benchmark::State& state) {
  const std::string& phc = catalog().phc();
  for (auto _ : state) {
    if (crypt_util::verify_password(PASSWORD, phc) != crypt_util::PasswordCheck::Match) state.SkipWithError("no match");
    auto key = crypt_util::derive_main_key(PASSWORD, SALT_TEXT);
    benchmark::DoNotOptimize(key->data());
  }
}

}  // namespace

// The unlock runs first, so its first call meets the memory of a fresh process.
BENCHMARK(BM_ValidatePassword)->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareArgon2id)->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CheckThenDerive)->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond)->UseRealTime();
