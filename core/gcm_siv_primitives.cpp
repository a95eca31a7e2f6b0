#include "core/gcm_siv_primitives.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace orvel_depot_lib::crypt_util {

Aes256Schedule::~Aes256Schedule() {
  sodium_memzero(round_keys.data(), round_keys.size());
}

PolyvalKey::~PolyvalKey() {
  sodium_memzero(powers.data(), powers.size());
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

// N blocks side by side, so that their rounds overlap in the pipeline.
template <std::size_t N>
ORVEL_CPU_CRYPTO inline void encrypt_registers(const __m128i* k, __m128i* x) {
  for (std::size_t j = 0; j < N; ++j) x[j] = _mm_xor_si128(x[j], k[0]);
  for (int r = 1; r < 14; ++r) {
    for (std::size_t j = 0; j < N; ++j) x[j] = _mm_aesenc_si128(x[j], k[r]);
  }
  for (std::size_t j = 0; j < N; ++j) x[j] = _mm_aesenclast_si128(x[j], k[14]);
}

ORVEL_CPU_CRYPTO inline void load_schedule(const std::uint8_t* schedule, __m128i* k) {
  for (int i = 0; i < 15; ++i) k[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(schedule + 16 * i));
}

template <std::size_t N>
ORVEL_CPU_CRYPTO inline void encrypt_group(const __m128i* k, std::uint8_t* blocks) {
  __m128i x[N];
  for (std::size_t j = 0; j < N; ++j) x[j] = load(blocks + 16 * j);
  encrypt_registers<N>(k, x);
  for (std::size_t j = 0; j < N; ++j) store(blocks + 16 * j, x[j]);
}

// Runs `group` with the count 1 to 4 as a constant (std::integral_constant), so that a last group of
// fewer blocks is still unrolled; nothing for 0.
template <class Group>
ORVEL_CPU_CRYPTO inline void with_group_of(std::size_t count, Group&& group) {
  switch (count) {
    case 4:
      group(std::integral_constant<std::size_t, 4>{});
      break;
    case 3:
      group(std::integral_constant<std::size_t, 3>{});
      break;
    case 2:
      group(std::integral_constant<std::size_t, 2>{});
      break;
    case 1:
      group(std::integral_constant<std::size_t, 1>{});
      break;
    default:
      break;
  }
}

ORVEL_CPU_CRYPTO void encrypt(const std::uint8_t* schedule, std::uint8_t* blocks, std::size_t count) {
  __m128i k[15];
  load_schedule(schedule, k);
  for (; count >= 4; count -= 4, blocks += 64) encrypt_group<4>(k, blocks);
  with_group_of(count, [&](auto n) ORVEL_CPU_CRYPTO { encrypt_group<n>(k, blocks); });
}

// Encrypts N counter blocks from `counter` on and XORs them into `bytes` bytes (at most 16 N) of `in`.
// The key stream stays in registers, but for a last part block, which goes through a wiped buffer.
template <std::size_t N>
ORVEL_CPU_CRYPTO inline void counter_group(const __m128i* k, __m128i counter, const std::uint8_t* in,
                                           std::uint8_t* out, std::size_t bytes) {
  const __m128i one = _mm_set_epi32(0, 0, 0, 1);
  __m128i x[N];
  for (std::size_t j = 0; j < N; ++j, counter = _mm_add_epi32(counter, one)) x[j] = counter;
  encrypt_registers<N>(k, x);
  const std::size_t whole = bytes / 16;
  for (std::size_t j = 0; j < whole; ++j) store(out + 16 * j, _mm_xor_si128(x[j], load(in + 16 * j)));
  if (const std::size_t rest = bytes % 16) {
    std::uint8_t stream[16];
    store(stream, x[whole]);
    for (std::size_t i = 0; i < rest; ++i) out[16 * whole + i] = in[16 * whole + i] ^ stream[i];
    sodium_memzero(stream, sizeof stream);
  }
}

ORVEL_CPU_CRYPTO void counter_xor(const std::uint8_t* schedule, const std::uint8_t* first,
                                  const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
  __m128i k[15];
  load_schedule(schedule, k);
  // The counter is the block's first 32-bit lane, little-endian: adding to that lane alone wraps it.
  const __m128i four = _mm_set_epi32(0, 0, 0, 4);
  __m128i counter = load(first);
  for (; n >= 64; n -= 64, in += 64, out += 64, counter = _mm_add_epi32(counter, four)) {
    counter_group<4>(k, counter, in, out, 64);
  }
  with_group_of((n + 15) / 16,
                [&](auto blocks) ORVEL_CPU_CRYPTO { counter_group<blocks>(k, counter, in, out, n); });
}

// The 256-bit carry-less product of two blocks in three parts, or a sum of such products: products of
// several blocks are added up first and reduced once.
struct WideProduct {
  __m128i low;
  __m128i middle;
  __m128i high;
};

ORVEL_CPU_CRYPTO inline void add_product(WideProduct& sum, __m128i a, __m128i b) {
  sum.low = _mm_xor_si128(sum.low, _mm_clmulepi64_si128(a, b, 0x00));
  sum.high = _mm_xor_si128(sum.high, _mm_clmulepi64_si128(a, b, 0x11));
  sum.middle = _mm_xor_si128(
      sum.middle, _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x10), _mm_clmulepi64_si128(a, b, 0x01)));
}

// The product times x^-128 modulo x^128 + x^127 + x^126 + x^121 + 1, POLYVAL's field, with blocks read
// little-endian: folded back in two Montgomery steps by the constant 0xc2000000000000000000000000000001.
ORVEL_CPU_CRYPTO inline __m128i reduce(const WideProduct& product) {
  const __m128i poly = _mm_set_epi64x(static_cast<long long>(0xc200000000000000ULL), 1);
  __m128i low = _mm_xor_si128(product.low, _mm_slli_si128(product.middle, 8));
  const __m128i high = _mm_xor_si128(product.high, _mm_srli_si128(product.middle, 8));
  for (int step = 0; step < 2; ++step) {
    const __m128i fold = _mm_clmulepi64_si128(low, poly, 0x10);
    low = _mm_xor_si128(_mm_shuffle_epi32(low, 0x4e), fold);
  }
  return _mm_xor_si128(high, low);
}

// a · b · x^-128 in POLYVAL's field.
ORVEL_CPU_CRYPTO inline __m128i polyval_dot(__m128i a, __m128i b) {
  WideProduct product{_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
  add_product(product, a, b);
  return reduce(product);
}

ORVEL_CPU_CRYPTO void expand_polyval(const Block& h_bytes, std::uint8_t* powers) {
  const __m128i h = load(h_bytes.data());
  __m128i power = h;
  store(powers, power);
  for (std::size_t i = 1; i < PolyvalKey::POWERS; ++i) {
    power = polyval_dot(power, h);
    store(powers + 16 * i, power);
  }
}

// POLYVAL over the message's blocks, its zero-padded last part block and the length block, a group of
// up to POWERS blocks at a time: S' = (S + Y1) h^c + Y2 h^(c-1) + ... + Yc h, reduced once per group.
ORVEL_CPU_CRYPTO Block polyval(const PolyvalKey& key, ByteView message) {
  __m128i h[PolyvalKey::POWERS];
  for (std::size_t i = 0; i < PolyvalKey::POWERS; ++i) {
    h[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(key.powers.data() + 16 * i));
  }
  const std::size_t whole = message.size() / 16;
  const std::size_t rest = message.size() % 16;
  const std::size_t blocks = whole + (rest ? 1 : 0) + 1;
  std::uint8_t last[16] = {};
  if (rest) std::memcpy(last, message.data() + 16 * whole, rest);
  const __m128i padded = load(last);
  const __m128i length =
      _mm_set_epi64x(static_cast<long long>(8 * static_cast<std::uint64_t>(message.size())), 0);
  __m128i group[PolyvalKey::POWERS];
  __m128i s = _mm_setzero_si128();
  for (std::size_t first = 0; first < blocks; first += PolyvalKey::POWERS) {
    const std::size_t count = std::min(PolyvalKey::POWERS, blocks - first);
    for (std::size_t j = 0; j < count; ++j) {
      const std::size_t i = first + j;
      group[j] = i < whole ? load(message.data() + 16 * i) : i + 1 < blocks ? padded : length;
    }
    WideProduct sum{_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    add_product(sum, _mm_xor_si128(s, group[0]), h[count - 1]);
    for (std::size_t j = 1; j < count; ++j) add_product(sum, group[j], h[count - 1 - j]);
    s = reduce(sum);
  }
  sodium_memzero(last, sizeof last);
  Block out;
  store(out.data(), s);
  return out;
}

// The first `bytes` (1 to 15) bytes of a block kept, the others zero.
ORVEL_CPU_CRYPTO inline __m128i keep_first(__m128i block, std::size_t bytes) {
  alignas(16) static constexpr std::uint8_t MASKS[32] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                                         0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  return _mm_and_si128(block, load(MASKS + 16 - bytes));
}

ORVEL_CPU_CRYPTO unsigned open_short(const std::uint8_t* schedule, const std::uint8_t* powers,
                                     const std::uint8_t* nonce, const std::uint8_t* const* sealed,
                                     const std::size_t* sizes, std::uint8_t (*out)[SHORT_VALUE_LEN]) {
  constexpr std::size_t V = SHORT_VALUES;
  constexpr std::size_t B = SHORT_VALUE_LEN / 16;  // counter blocks per value
  __m128i k[15];
  load_schedule(schedule, k);
  const __m128i top_bit = _mm_set_epi64x(static_cast<long long>(0x8000000000000000ULL), 0);
  const __m128i one = _mm_set_epi32(0, 0, 0, 1);
  // Every value's tag starts its key stream; a value's bytes and its tag lie together, so any 16 bytes
  // from a block start within the value are there to load.
  __m128i tags[V];
  __m128i stream[V * B];
  for (std::size_t v = 0; v < V; ++v) {
    tags[v] = load(sealed[v] + sizes[v]);
    stream[B * v] = _mm_or_si128(tags[v], top_bit);
    for (std::size_t j = 1; j < B; ++j) stream[B * v + j] = _mm_add_epi32(stream[B * v + j - 1], one);
  }
  encrypt_registers<V * B>(k, stream);

  __m128i h[B + 1];
  for (std::size_t i = 0; i <= B; ++i)
    h[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(powers + 16 * i));
  const __m128i nonce_block = load(nonce);
  const __m128i clear_top = _mm_set_epi64x(0x7fffffffffffffffLL, -1);
  __m128i expected[V];
  for (std::size_t v = 0; v < V; ++v) {
    const std::size_t n = sizes[v];
    const std::size_t blocks = (n + 15) / 16;
    WideProduct sum{_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    for (std::size_t j = 0; j < blocks; ++j) {
      __m128i plain = _mm_xor_si128(load(sealed[v] + 16 * j), stream[B * v + j]);
      if (n - 16 * j < 16) plain = keep_first(plain, n - 16 * j);
      store(out[v] + 16 * j, plain);
      add_product(sum, plain, h[blocks - j]);
    }
    add_product(sum, _mm_set_epi64x(static_cast<long long>(8 * static_cast<std::uint64_t>(n)), 0), h[0]);
    expected[v] = _mm_and_si128(_mm_xor_si128(reduce(sum), nonce_block), clear_top);
  }
  encrypt_registers<V>(k, expected);

  unsigned opened = 0;
  for (std::size_t v = 0; v < V; ++v) {
    // Every byte compared, whatever the first that differs.
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(expected[v], tags[v])) == 0xffff) {
      opened |= 1u << v;
    } else {
      sodium_memzero(out[v], SHORT_VALUE_LEN);
    }
  }
  return opened;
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

void aes256_counter_xor(const Aes256Schedule& schedule, const Block& first, const std::uint8_t* in,
                        std::uint8_t* out, std::size_t n) {
  counter_xor(schedule.round_keys.data(), first.data(), in, out, n);
}

void polyval_expand(const Block& h, PolyvalKey& key) {
  expand_polyval(h, key.powers.data());
}

Block polyval_of_message(const PolyvalKey& h, ByteView message) {
  return polyval(h, message);
}

unsigned gcm_siv_open_short(const Aes256Schedule& encryption, const PolyvalKey& hash, const Block& nonce,
                            const std::uint8_t* const sealed[SHORT_VALUES],
                            const std::size_t plain_sizes[SHORT_VALUES],
                            std::uint8_t out[SHORT_VALUES][SHORT_VALUE_LEN]) {
  return open_short(encryption.round_keys.data(), hash.powers.data(), nonce.data(), sealed, plain_sizes, out);
}

#else

bool primitives_supported() {
  return false;
}
void aes256_expand(const std::uint8_t*, Aes256Schedule&) {}
void aes256_encrypt_blocks(const Aes256Schedule&, std::uint8_t*, std::size_t) {}
void aes256_counter_xor(const Aes256Schedule&, const Block&, const std::uint8_t*, std::uint8_t*,
                        std::size_t) {}
void polyval_expand(const Block&, PolyvalKey&) {}
Block polyval_of_message(const PolyvalKey&, ByteView) {
  return Block{};
}
unsigned gcm_siv_open_short(const Aes256Schedule&, const PolyvalKey&, const Block&,
                            const std::uint8_t* const[SHORT_VALUES], const std::size_t[SHORT_VALUES],
                            std::uint8_t[SHORT_VALUES][SHORT_VALUE_LEN]) {
  return 0;
}

#endif

}  // namespace orvel_depot_lib::crypt_util
