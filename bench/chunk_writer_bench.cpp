// Sealing full 4 MiB chunks as the chunk writer does, against the bare libsodium segment loop over the
// same buffers. Compare bytes_per_second of the two in one run. Opening them as the download road does is
// timed too: with the seal, it is the share of the program's CPU per GiB that the chunk format itself
// costs (bench/upload_compare.sh and bench/download_compare.sh read both).
#include <benchmark/benchmark.h>
#include <sodium.h>

#include "app/gfile/chunk_cipher.h"

namespace {

using namespace orvel_depot_lib;

// The program initialises libsodium before it seals anything, which picks the fastest implementations
// this CPU runs; both sides measure those.
const bool SODIUM_READY = sodium_init() >= 0;

constexpr std::size_t CHUNK = 4'194'304;
constexpr std::size_t SEGMENT = 16'384;

struct Buffers {
  gfile::ChunkKey key{};
  gfile::NoncePrefix prefix{};
  Bytes plain = Bytes(CHUNK, 0x5a);
  Bytes sealed = Bytes(gfile::sealed_chunk_len(CHUNK, SEGMENT));
};

void BM_ChunkWriterSeal(benchmark::State& state) {
  if (!SODIUM_READY) state.SkipWithError("libsodium did not initialise");
  Buffers b;
  std::uint64_t index = 0;
  for (auto _ : state) {
    gfile::seal_chunk(b.key, gfile::chunk_stream_prefix(b.prefix, index++), b.plain, SEGMENT, b.sealed);
    benchmark::DoNotOptimize(b.sealed.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * CHUNK));
}

void BM_ChunkOpen(benchmark::State& state) {
  if (!SODIUM_READY) state.SkipWithError("libsodium did not initialise");
  Buffers b;
  const gfile::NoncePrefix prefix = gfile::chunk_stream_prefix(b.prefix, 0);
  gfile::seal_chunk(b.key, prefix, b.plain, SEGMENT, b.sealed);
  Bytes opened;
  for (auto _ : state) {
    if (!gfile::open_chunk(b.key, prefix, b.sealed, SEGMENT, opened)) state.SkipWithError("the chunk did not open");
    benchmark::DoNotOptimize(opened.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * CHUNK));
}

void BM_RawLibsodium(benchmark::State& state) {
  if (!SODIUM_READY) state.SkipWithError("libsodium did not initialise");
  Buffers b;
  unsigned char nonce[24] = {};
  for (auto _ : state) {
    for (std::size_t k = 0; k < CHUNK / SEGMENT; ++k) {
      nonce[22] = static_cast<unsigned char>(k);
      nonce[23] = k + 1 == CHUNK / SEGMENT;
      std::uint8_t* out = b.sealed.data() + k * (SEGMENT + 16);
      crypto_aead_xchacha20poly1305_ietf_encrypt_detached(out, out + SEGMENT, nullptr, b.plain.data() + k * SEGMENT,
                                                          SEGMENT, nullptr, 0, nullptr, nonce, b.key.data());
    }
    benchmark::DoNotOptimize(b.sealed.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * CHUNK));
}

BENCHMARK(BM_RawLibsodium)->MinTime(1.0);
BENCHMARK(BM_ChunkWriterSeal)->MinTime(1.0);
BENCHMARK(BM_RawLibsodium)->MinTime(1.0);
BENCHMARK(BM_ChunkOpen)->MinTime(1.0);

}  // namespace
