#include "core/gcm_siv_primitives.h"

#include <sodium.h>

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace orvel_depot_lib::crypt_util {

Aes256Schedule::~Aes256Schedule() {
  sodium_memzero(round_keys.data(), round_keys.size());
}

#if defined(__x86_64__)
namespace {

#define ORVEL_CPU_CRYPTO __attribute__((target("aes,pclmul,sse2")))

ORVEL_CPU_CRYPTO inline __m128i load(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

ORVEL_CPU_CRYPTO inline void store(std::uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// w ^ (w << 32) ^ (w << 64) ^ (w << 96): the running XOR of a round key's four words.
ORVEL_CPU_CRYPTO inline __m128i xor_prefix(__m128i w) {
  w = _mm_xor_si128(w, _mm_slli_si128(w, 4));
  return _mm_xor_si128(w, _mm_slli_si128(w, 8));
}

// A round key from the one two before it and the word of keygenassist that SELECT picks: word 3
// (SubWord, RotWord and the round constant) for the first key of each pair, word 2 (SubWord alone) for
// the second.
template <int SELECT>
ORVEL_CPU_CRYPTO inline __m128i next_round_key(__m128i previous, __m128i assisted) {
  return _mm_xor_si128(xor_prefix(previous), _mm_shuffle_epi32(assisted, SELECT));
}

template <int RCON>
ORVEL_CPU_CRYPTO inline void expand_pair(__m128i* k, int i) {
  k[i] = next_round_key<0xff>(k[i - 2], _mm_aeskeygenassist_si128(k[i - 1], RCON));
  if (i + 1 < 15) k[i + 1] = next_round_key<0xaa>(k[i - 1], _mm_aeskeygenassist_si128(k[i], 0));
}

ORVEL_CPU_CRYPTO void expand(const std::uint8_t* key32, std::uint8_t* out) {
  __m128i k[15];
  k[0] = load(key32);
  k[1] = load(key32 + 16);
  expand_pair<0x01>(k, 2);
  expand_pair<0x02>(k, 4);
  expand_pair<0x04>(k, 6);
  expand_pair<0x08>(k, 8);
  expand_pair<0x10>(k, 10);
  expand_pair<0x20>(k, 12);
  expand_pair<0x40>(k, 14);
  for (int i = 0; i < 15; ++i) store(out + 16 * i, k[i]);
  sodium_memzero(k, sizeof k);
}

// Up to four blocks side by side, so that their rounds overlap in the pipeline.
template <std::size_t N>
ORVEL_CPU_CRYPTO inline void encrypt_group(const __m128i* k, std::uint8_t* blocks) {
  __m128i x[N];
  for (std::size_t j = 0; j < N; ++j) x[j] = _mm_xor_si128(load(blocks + 16 * j), k[0]);
  for (int r = 1; r < 14; ++r) {
    for (std::size_t j = 0; j < N; ++j) x[j] = _mm_aesenc_si128(x[j], k[r]);
  }
  for (std::size_t j = 0; j < N; ++j) store(blocks + 16 * j, _mm_aesenclast_si128(x[j], k[14]));
}

ORVEL_CPU_CRYPTO void encrypt(const std::uint8_t* schedule, std::uint8_t* blocks, std::size_t count) {
  __m128i k[15];
  for (int i = 0; i < 15; ++i) k[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(schedule + 16 * i));
  for (; count >= 4; count -= 4, blocks += 64) encrypt_group<4>(k, blocks);
  switch (count) {
    case 3:
      encrypt_group<3>(k, blocks);
      break;
    case 2:
      encrypt_group<2>(k, blocks);
      break;
    case 1:
      encrypt_group<1>(k, blocks);
      break;
    default:
      break;
  }
}

// a · b · x^-128 in GF(2^128) modulo x^128 + x^127 + x^126 + x^121 + 1, POLYVAL's field, with blocks
// read little-endian. The 256-bit carry-less product is folded back in two Montgomery steps by the
// constant 0xc2000000000000000000000000000001.
ORVEL_CPU_CRYPTO inline __m128i polyval_dot(__m128i a, __m128i b) {
  const __m128i poly = _mm_set_epi64x(static_cast<long long>(0xc200000000000000ULL), 1);
  __m128i low = _mm_clmulepi64_si128(a, b, 0x00);
  __m128i high = _mm_clmulepi64_si128(a, b, 0x11);
  const __m128i middle = _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x10), _mm_clmulepi64_si128(a, b, 0x01));
  low = _mm_xor_si128(low, _mm_slli_si128(middle, 8));
  high = _mm_xor_si128(high, _mm_srli_si128(middle, 8));
  for (int step = 0; step < 2; ++step) {
    const __m128i fold = _mm_clmulepi64_si128(low, poly, 0x10);
    low = _mm_xor_si128(_mm_shuffle_epi32(low, 0x4e), fold);
  }
  return _mm_xor_si128(high, low);
}

ORVEL_CPU_CRYPTO Block polyval(const Block& h_bytes, ByteView message) {
  const __m128i h = load(h_bytes.data());
  __m128i s = _mm_setzero_si128();
  const std::size_t whole = message.size() / 16;
  for (std::size_t i = 0; i < whole; ++i) s = polyval_dot(_mm_xor_si128(s, load(message.data() + 16 * i)), h);
  if (const std::size_t rest = message.size() % 16) {
    std::uint8_t last[16] = {};
    std::memcpy(last, message.data() + 16 * whole, rest);
    s = polyval_dot(_mm_xor_si128(s, load(last)), h);
    sodium_memzero(last, sizeof last);
  }
  const auto bits = static_cast<long long>(8 * static_cast<std::uint64_t>(message.size()));
  s = polyval_dot(_mm_xor_si128(s, _mm_set_epi64x(bits, 0)), h);
  Block out;
  store(out.data(), s);
  return out;
}

#undef ORVEL_CPU_CRYPTO

}  // namespace

bool primitives_supported() {
  static const bool supported = __builtin_cpu_supports("aes") && __builtin_cpu_supports("pclmul");
  return supported;
}

void aes256_expand(const std::uint8_t* key32, Aes256Schedule& schedule) {
  expand(key32, schedule.round_keys.data());
}

void aes256_encrypt_blocks(const Aes256Schedule& schedule, std::uint8_t* blocks, std::size_t count) {
  encrypt(schedule.round_keys.data(), blocks, count);
}

Block polyval_of_message(const Block& h, ByteView message) {
  return polyval(h, message);
}

#else

bool primitives_supported() {
  return false;
}
void aes256_expand(const std::uint8_t*, Aes256Schedule&) {}
void aes256_encrypt_blocks(const Aes256Schedule&, std::uint8_t*, std::size_t) {}
Block polyval_of_message(const Block&, ByteView) {
  return Block{};
}

#endif

}  // namespace orvel_depot_lib::crypt_util
