#include "core/gcm_siv.h"

#include <gcrypt.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "core/gcm_siv_primitives.h"

namespace orvel_depot_lib::crypt_util {
namespace {

using Handle = gcry_cipher_hd_t;

// Handles kept between calls. More threads than slots still work: a call that finds every slot
// taken opens a handle of its own and closes it again when no slot is free to keep it.
// The core count is read once: asking for it costs a file read, and keys are made per statement.
std::size_t pool_size() {
  static const std::size_t size = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 4, 64);
  return size;
}

// Spreads threads over the slots so that they rarely meet at the same one.
std::size_t first_slot_of_this_thread(std::size_t slots) {
  static std::atomic<std::size_t> next{0};
  thread_local const std::size_t mine = next.fetch_add(1, std::memory_order_relaxed);
  return mine % slots;
}

// A slot of the pool on a cache line of its own: threads that open names at once each take and give
// back their handle at their own slot, and must not take the line from one another at every call.
struct alignas(64) Slot {
  std::atomic<Handle> handle{nullptr};
};

}  // namespace

CipherKey::~CipherKey() {
  sodium_memzero(bytes.data(), bytes.size());
}

bool gcrypt_ready() {
  static const bool ready = [] {
    if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) return gcry_check_version("1.10.0") != nullptr;
    if (gcry_check_version("1.10.0") == nullptr) return false;
    // Keys live in ordinary memory that we wipe ourselves; secure memory would need privileges.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  return ready;
}

namespace {

// GCM-SIV under one nonce whose keys (RFC 8452, section 4) were derived once: a call costs the AES
// blocks and the POLYVAL of its own value, on the CPU's instructions, and no key schedule. It holds
// no state between calls, so any number of threads may use it at once.
class UsualNonce {
 public:
  // Derives the nonce's hash key and encryption key under `key`.
  UsualNonce(const CipherKey& key, ByteView nonce) {
    std::copy(nonce.begin(), nonce.end(), nonce_.begin());
    std::array<std::uint8_t, 6 * 16> blocks{};
    for (std::uint8_t i = 0; i < 6; ++i) {
      blocks[16 * i] = i;  // LE32(i) || nonce
      std::copy(nonce.begin(), nonce.end(), blocks.begin() + 16 * i + 4);
    }
    {
      Aes256Schedule main_key;
      aes256_expand(key.bytes.data(), main_key);
      aes256_encrypt_blocks(main_key, blocks.data(), 6);
    }
    // Each block gives its first 8 bytes: the first two to the hash key, the other four to the
    // encryption key.
    Block hash_key{};
    std::array<std::uint8_t, KEY_LEN> encryption_key{};
    for (std::size_t i = 0; i < 6; ++i) {
      std::uint8_t* to = i < 2 ? hash_key.data() + 8 * i : encryption_key.data() + 8 * (i - 2);
      std::copy_n(blocks.begin() + 16 * i, 8, to);
    }
    polyval_expand(hash_key, hash_key_);
    aes256_expand(encryption_key.data(), encryption_);
    sodium_memzero(blocks.data(), blocks.size());
    sodium_memzero(hash_key.data(), hash_key.size());
    sodium_memzero(encryption_key.data(), encryption_key.size());
  }

  // Whether a sealed value of this size goes to open_short.
  static bool is_short(ByteView sealed) {
    return sealed.size() >= TAG_LEN && sealed.size() - TAG_LEN <= SHORT_VALUE_LEN;
  }

  // Opens the short values at places `at` of `sealed` at once, as open would each.
  void open_short(const std::array<std::size_t, SHORT_VALUES>& at, std::span<const ByteView> sealed,
                  std::span<Bytes> opened, std::span<bool> opens) const {
    const std::uint8_t* values[SHORT_VALUES];
    std::size_t sizes[SHORT_VALUES];
    for (std::size_t v = 0; v < SHORT_VALUES; ++v) {
      values[v] = sealed[at[v]].data();
      sizes[v] = sealed[at[v]].size() - TAG_LEN;
    }
    alignas(16) std::uint8_t plain[SHORT_VALUES][SHORT_VALUE_LEN];
    const unsigned verified = gcm_siv_open_short(encryption_, hash_key_, nonce_, values, sizes, plain);
    for (std::size_t v = 0; v < SHORT_VALUES; ++v) {
      opens[at[v]] = (verified >> v & 1u) != 0;
      Bytes& out = opened[at[v]];
      out.clear();
      if (opens[at[v]]) out.assign(plain[v], plain[v] + sizes[v]);
    }
    sodium_memzero(plain, sizeof plain);
  }

  bool is(ByteView nonce) const {
    return nonce.size() == NONCE_LEN && std::equal(nonce.begin(), nonce.end(), nonce_.begin());
  }

  // Writes the ciphertext and the tag (plaintext size + TAG_LEN bytes) to `out`.
  void seal(ByteView plaintext, std::uint8_t* out) const {
    Block tag = tag_input(plaintext);
    aes256_encrypt_blocks(encryption_, tag.data(), 1);
    std::copy(tag.begin(), tag.end(), out + plaintext.size());
    counter_xor(tag, plaintext.data(), out, plaintext.size());
  }

  // Opens into `out` (as long as the plaintext); false, with `out` wiped, when the tag does not verify.
  bool open(ByteView sealed, std::uint8_t* out) const {
    const std::size_t n = sealed.size() - TAG_LEN;
    Block tag;
    std::copy_n(sealed.begin() + n, TAG_LEN, tag.begin());
    counter_xor(tag, sealed.data(), out, n);
    Block expected = tag_input(ByteView(out, n));
    aes256_encrypt_blocks(encryption_, expected.data(), 1);
    if (crypto_verify_16(expected.data(), tag.data()) == 0) return true;
    sodium_memzero(out, n);
    return false;
  }

 private:
  // POLYVAL of the plaintext with the nonce mixed in and the top bit cleared; AES makes it the tag.
  Block tag_input(ByteView plaintext) const {
    Block s = polyval_of_message(hash_key_, plaintext);
    for (std::size_t i = 0; i < NONCE_LEN; ++i) s[i] ^= nonce_[i];
    s[15] &= 0x7f;
    return s;
  }

  // XORs `n` bytes of `in` into `out` with the key stream of counter blocks that start from the tag
  // with its top bit set and count in their first 32 bits, little-endian, wrapping.
  void counter_xor(const Block& tag, const std::uint8_t* in, std::uint8_t* out, std::size_t n) const {
    Block first = tag;
    first[15] |= 0x80;
    aes256_counter_xor(encryption_, first, in, out, n);
  }

  Block nonce_{};  // the nonce, then zeros to a whole block
  PolyvalKey hash_key_;
  Aes256Schedule encryption_;
};

}  // namespace

struct GcmSivKey::Impl {
  CipherKey key;
  // Set when the key was made for a usual nonce and this CPU has the instructions for its short road.
  std::unique_ptr<const UsualNonce> usual;
  std::size_t slot_count = pool_size();
  std::unique_ptr<Slot[]> slots = std::make_unique<Slot[]>(slot_count);

  ~Impl() {
    for (std::size_t i = 0; i < slot_count; ++i) {
      if (Handle h = slots[i].handle.load()) gcry_cipher_close(h);
    }
  }

  Handle open_handle() const {
    if (!gcrypt_ready()) return nullptr;
    Handle h = nullptr;
    if (gcry_cipher_open(&h, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM_SIV, 0) != 0) return nullptr;
    if (gcry_cipher_setkey(h, key.bytes.data(), key.bytes.size()) != 0) {
      gcry_cipher_close(h);
      return nullptr;
    }
    return h;
  }

  // A handle back in the state right after setkey, or null when none can be made.
  Handle acquire() {
    const std::size_t first = first_slot_of_this_thread(slot_count);
    for (std::size_t i = 0; i < slot_count; ++i) {
      if (Handle h = slots[(first + i) % slot_count].handle.exchange(nullptr, std::memory_order_acquire)) {
        // setiv derives per-nonce keys into the handle; reset brings back the one set by setkey.
        gcry_cipher_reset(h);
        return h;
      }
    }
    return open_handle();
  }

  void release(Handle h) {
    const std::size_t first = first_slot_of_this_thread(slot_count);
    for (std::size_t i = 0; i < slot_count; ++i) {
      Handle empty = nullptr;
      if (slots[(first + i) % slot_count].handle.compare_exchange_strong(empty, h, std::memory_order_release))
        return;
    }
    gcry_cipher_close(h);
  }

  // Runs `step` on a pooled handle; `fail` when no handle can be had or the step fails.
  template <class Step>
  Expected<void, CryptError> with_handle(CryptError fail, Step&& step) {
    Handle h = acquire();
    if (!h) return fail;
    const bool ok = step(h);
    release(h);
    if (!ok) return fail;
    return {};
  }
};

GcmSivKey::GcmSivKey(const CipherKey& key, ByteView usual_nonce) : impl_(std::make_unique<Impl>()) {
  impl_->key = key;
  // One handle made up front, so that the first call costs no more than the others.
  if (Handle h = impl_->open_handle()) impl_->release(h);
  if (usual_nonce.size() == NONCE_LEN && primitives_supported()) {
    impl_->usual = std::make_unique<const UsualNonce>(key, usual_nonce);
  }
}

GcmSivKey::GcmSivKey(GcmSivKey&&) noexcept = default;
GcmSivKey& GcmSivKey::operator=(GcmSivKey&&) noexcept = default;
GcmSivKey::~GcmSivKey() = default;

Expected<void, CryptError> GcmSivKey::seal_into(ByteView nonce, ByteView plaintext, Bytes& out) const {
  constexpr auto FAIL = CryptError::EncryptError;
  if (!impl_ || nonce.size() != NONCE_LEN || plaintext.size() > MAX_PLAINTEXT_LEN) return FAIL;
  const std::size_t n = plaintext.size();
  out.resize(n + TAG_LEN);
  if (impl_->usual && impl_->usual->is(nonce)) {
    impl_->usual->seal(plaintext, out.data());
    return {};
  }
  auto r = impl_->with_handle(FAIL, [&](Handle h) {
    return gcry_cipher_setiv(h, nonce.data(), nonce.size()) == 0 && gcry_cipher_final(h) == 0 &&
           gcry_cipher_encrypt(h, out.data(), n, plaintext.data(), n) == 0 &&
           gcry_cipher_gettag(h, out.data() + n, TAG_LEN) == 0;
  });
  if (!r) out.clear();
  return r;
}

Expected<void, CryptError> GcmSivKey::open_into(ByteView nonce, ByteView sealed, Bytes& out) const {
  constexpr auto FAIL = CryptError::DecryptError;
  if (!impl_ || nonce.size() != NONCE_LEN || sealed.size() < TAG_LEN ||
      sealed.size() - TAG_LEN > MAX_PLAINTEXT_LEN) {
    return FAIL;
  }
  const std::size_t n = sealed.size() - TAG_LEN;
  out.resize(n);
  if (impl_->usual && impl_->usual->is(nonce)) {
    if (impl_->usual->open(sealed, out.data())) return {};
    out.clear();
    return FAIL;
  }
  auto r = impl_->with_handle(FAIL, [&](Handle h) {
    return gcry_cipher_setiv(h, nonce.data(), nonce.size()) == 0 &&
           gcry_cipher_set_decryption_tag(h, sealed.data() + n, TAG_LEN) == 0 && gcry_cipher_final(h) == 0 &&
           gcry_cipher_decrypt(h, out.data(), n, sealed.data(), n) == 0;
  });
  if (!r) {
    // A tag that does not verify: the unauthenticated plaintext must not leave this function.
    sodium_memzero(out.data(), out.size());
    out.clear();
  }
  return r;
}

void GcmSivKey::open_each_into(ByteView nonce, std::span<const ByteView> sealed, std::span<Bytes> opened,
                               std::span<bool> opens) const {
  const UsualNonce* usual = impl_ && impl_->usual && impl_->usual->is(nonce) ? impl_->usual.get() : nullptr;
  std::array<std::size_t, SHORT_VALUES> group{};
  std::size_t grouped = 0;
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    if (!usual || !UsualNonce::is_short(sealed[i])) {
      opens[i] = open_into(nonce, sealed[i], opened[i]).has_value();
      continue;
    }
    group[grouped++] = i;
    if (grouped == SHORT_VALUES) {
      usual->open_short(group, sealed, opened, opens);
      grouped = 0;
    }
  }
  for (std::size_t g = 0; g < grouped; ++g)
    opens[group[g]] = open_into(nonce, sealed[group[g]], opened[group[g]]).has_value();
}

bool GcmSivKey::has_usual_nonce_road() const {
  return impl_ && impl_->usual != nullptr;
}

Expected<Bytes, CryptError> GcmSivKey::seal(ByteView nonce, ByteView plaintext) const {
  Bytes out;
  if (auto r = seal_into(nonce, plaintext, out); !r) return r.error();
  return out;
}

Expected<Bytes, CryptError> GcmSivKey::open(ByteView nonce, ByteView sealed) const {
  Bytes out;
  if (auto r = open_into(nonce, sealed, out); !r) return r.error();
  return out;
}

}  // namespace orvel_depot_lib::crypt_util
