// Sealing and opening one 40-byte column value with a reusable keyed cipher, as the column cipher does
// for every byte value of a statement. Items per second = values per second.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/crypt_util.h"

namespace {

using orvel_depot_lib::Bytes;
using namespace orvel_depot_lib::crypt_util;

const Bytes KEY_MATERIAL(32, 0x5a);
const Bytes NONCE(12, 0x07);
const Bytes VALUE(40, 0x41);

const GcmSivKey& shared_key() {
  static const GcmSivKey key = *keyed_cipher(KEY_MATERIAL);
  return key;
}

// The column cipher's own key: made for the one nonce every byte column is sealed under.
const GcmSivKey& usual_nonce_key() {
  static const GcmSivKey key = *keyed_cipher(KEY_MATERIAL, NONCE);
  return key;
}

const GcmSivKey& key_of_run(const benchmark::State& state) {
  return state.range(0) ? usual_nonce_key() : shared_key();
}

void BM_Seal40(benchmark::State& state) {
  const GcmSivKey& key = key_of_run(state);
  Bytes out;
  for (auto _ : state) {
    if (!key.seal_into(NONCE, VALUE, out)) state.SkipWithError("seal failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Open40(benchmark::State& state) {
  const GcmSivKey& key = key_of_run(state);
  const Bytes sealed = *key.seal(NONCE, VALUE);
  Bytes out;
  for (auto _ : state) {
    if (!key.open_into(NONCE, sealed, out)) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// Opening 32 values in one call, as the name snapshot opens a catalog's names.
void BM_Open40Each(benchmark::State& state) {
  constexpr std::size_t AT_ONCE = 32;
  const GcmSivKey& key = key_of_run(state);
  const Bytes sealed = *key.seal(NONCE, VALUE);
  std::vector<orvel_depot_lib::ByteView> values(AT_ONCE, sealed);
  std::vector<Bytes> out(AT_ONCE);
  bool opens[AT_ONCE];
  for (auto _ : state) {
    key.open_each_into(NONCE, values, out, opens);
    if (!opens[AT_ONCE - 1]) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(out.back().data());
  }
  state.SetItemsProcessed(state.iterations() * AT_ONCE);
}

// Opening with a fresh result vector per value, as a caller that keeps no buffer does.
void BM_Open40Allocating(benchmark::State& state) {
  const GcmSivKey& key = shared_key();
  const Bytes sealed = *key.seal(NONCE, VALUE);
  for (auto _ : state) {
    auto opened = key.open(NONCE, sealed);
    benchmark::DoNotOptimize(opened);
  }
  state.SetItemsProcessed(state.iterations());
}

// The plain function: derives the key and keys a cipher on every call.
void BM_DecryptBytesUncached40(benchmark::State& state) {
  const Bytes sealed = *shared_key().seal(NONCE, VALUE);
  for (auto _ : state) {
    auto opened = decrypt_bytes(NONCE, KEY_MATERIAL, sealed);
    benchmark::DoNotOptimize(opened);
  }
  state.SetItemsProcessed(state.iterations());
}

// Argument 0: a key for any nonce; 1: the key made for its usual nonce.
BENCHMARK(BM_Seal40)->Arg(0)->Arg(1)->ThreadRange(1, 4);
BENCHMARK(BM_Open40)->Arg(0)->Arg(1)->ThreadRange(1, 4);
BENCHMARK(BM_Open40Each)->Arg(0)->Arg(1)->ThreadRange(1, 4);
BENCHMARK(BM_Open40Allocating);
BENCHMARK(BM_DecryptBytesUncached40);

}  // namespace
